/*
 * Composes the terms as one string with CR LF line ends and asks for agreement in a Yes/No box.
 * The text is built anew at each call, and the answer is only returned: nothing here stores it.
 */
#include "ui/terms_of_use.h"

namespace rs {

namespace {

constexpr const char* kLineBreak = "\r\n";

}  // namespace

std::string TermsOfUseText() {
  // A std::string, because + cannot join two string literals or character pointers.
  const std::string br = kLineBreak;
  return "Use of this software requires your agreement to the following standard terms and conditions:" + br +
         br + "Disclaimer and Release..." + br +
         "This software is provided as is, without any warranty, express or implied, including warranties "
         "of merchantability and fitness for a particular purpose. Nobody involved in making, selling or "
         "distributing this software is liable for any damage, direct or indirect, that comes from its use "
         "or from the inability to use it. You use it at your own risk and release all of them from any "
         "claim arising from it." +
         br + br + "Severability..." + br +
         "If any term of this agreement is held invalid or unenforceable, the remaining terms stay in full "
         "force and effect." +
         br + br + "Law..." + br +
         "This agreement is governed by the laws of the country in which the maker of this software, "
         "Orchard Gateworks, has its seat. Exclusive jurisdiction and venue for any dispute arising from it "
         "lie with a court of that country.";
}

std::string TermsPromptText() {
  // The std::string on the left makes each + a concatenation, so it has to stay first.
  return TermsOfUseText() + kLineBreak + kLineBreak + kLineBreak + kTermsQuestion;
}

bool AskTermsOfUse(MessageBoxes& boxes) {
  // Only an explicit Yes accepts; whatever else Show() returns counts as a refusal.
  return boxes.Show(TermsPromptText(), MessageButtons::YesNo, MessageIcon::Question, MessageAnswer::No) ==
         MessageAnswer::Yes;
}

}  // namespace rs
