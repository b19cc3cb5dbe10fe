#pragma once

#include <string>

#include "platform/message_box.h"

namespace rs {

inline constexpr const char* kTermsQuestion =
    "Do you accept these terms of use ?  (If you click Yes this message will not appear again)";

// The terms of use shown at the first start, without the question.
std::string TermsOfUseText();
// The whole text of the terms prompt: terms, three line breaks, question.
std::string TermsPromptText();

// The first-start prompt (Yes and No, No the default); true when accepted.
bool AskTermsOfUse(MessageBoxes& boxes);

}  // namespace rs
