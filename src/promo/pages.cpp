/*
 * Builds the help and resale-rights pages as HTML text, writes them to the private folder and
 * opens them, and opens promotion links through a redirect page. A page starts as a template with
 * a shared head and tail; "%s" slots are filled in order of position, and named words such as
 * SALES_PAGE_LINK are replaced after that. Texts from the branding and configuration are escaped
 * before they go in, because the templates themselves are raw markup. PromoPages remembers the
 * path of each page it wrote, while the redirect page's path is shared program-wide, so that the
 * files can be deleted before the folder is removed.
 */
#include "promo/pages.h"

#include <array>

#include "promo/page_files.h"

namespace rs {

namespace {

constexpr std::string_view kCrLf = "\r\n";

// The frame that the help and resale-rights pages share, around their body.
constexpr std::array<std::string_view, 9> kPageHead = {
    "<html>",
    "<head>",
    "<title>%s</title>",
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">",
    "</head>",
    "<body bgcolor=\"#e0e0e0\">",
    "<table width=\"700\" border=\"0\" align=\"center\" cellpadding=\"0\" cellspacing=\"0\" "
    "bgcolor=\"#ffffff\">",
    "<tr><td align=\"center\">",
    "<table width=\"600\" border=\"0\" cellpadding=\"10\" cellspacing=\"0\"><tr><td>",
};
// Holds the second "%s" of both pages, after the one in the title of kPageHead. Callers therefore
// pass the title twice.
constexpr std::string_view kHeading =
    "<p align=\"center\"><font face=\"Verdana\" size=\"6\" color=\"#b00000\">%s</font></p>";
// Closes, from the inside out, what kPageHead opened: the inner table, the outer cell and row, the
// outer table, the body and the document. A change to the nesting in one needs the matching change
// in the other.
constexpr std::array<std::string_view, 5> kPageTail = {
    "</td></tr></table>", "</td></tr>", "</table>", "</body>", "</html>",
};

// Ends each line with a line break, the last one included, so that blocks can be joined without a
// separator. Adds the text unescaped.
std::string Lines(std::initializer_list<std::string_view> lines) {
  std::string text;
  for (std::string_view line : lines) {
    text += line;
    text += kCrLf;
  }
  return text;
}

// Takes the array's length as a template parameter, so the head and the tail, which differ in
// size, share this one function.
template <std::size_t N>
void AppendLines(std::string& text, const std::array<std::string_view, N>& lines) {
  for (std::string_view line : lines) {
    text += line;
    text += kCrLf;
  }
}

// A configured host name goes into the text, never a placeholder: a '%' in it
// is written as a character reference.
std::string HostText(std::string_view host) {
  // The order matters: escaping after the replacement would turn the ampersand of "&#37;" into a
  // reference of its own, and the page would show the code instead of the percent sign. Replaced
  // this way, a host containing "%s" adds no slot for FillTemplate.
  return ReplaceAll(EscapeHtml(host), "%", "&#37;");
}

// A link target goes into an attribute value: escaped like the redirect
// page's, and only for the schemes a redirect page may lead to, since a page
// opened as a local file would run a javascript: link with a local file's
// rights. An empty link stays empty.
std::string LinkTarget(std::string_view url) {
  // An address with another scheme, or with none, gives an empty link rather than an error, so the
  // page is still built.
  return url.empty() || IsWebAddress(url) ? EscapeHtml(url) : std::string();
}

// Heading and paragraphs are inserted as they are, so callers write markup and character
// references by hand and must escape text that comes from outside. `alert` colours the heading
// only, not the paragraphs.
std::string Section(std::string_view heading, std::initializer_list<std::string_view> paragraphs,
                    bool alert = false) {
  std::string text = alert ? "<p><b><font color=\"#b00000\">" : "<p><b>";
  text += heading;
  text += alert ? "</font></b></p>" : "</b></p>";
  text += kCrLf;
  for (std::string_view paragraph : paragraphs) {
    text += "<p>";
    text += paragraph;
    text += "</p>";
    text += kCrLf;
  }
  return text;
}

}  // namespace

// The result still has four open "%s": title, heading, link address and link text, in that order.
// HelpPage fills them by position, so a new slot among them, or a literal "%s" in front of them,
// would shift the values that follow.
std::string HelpPageTemplate(std::string_view referenceHost1, std::string_view referenceHost2) {
  // The hosts are already escaped here, because Section adds them to the Limitations text without
  // doing so.
  const std::string hosts = HostText(referenceHost1) + " and " + HostText(referenceHost2);
  std::string page;
  AppendLines(page, kPageHead);
  page += kHeading;
  page += kCrLf;
  // Carries the last two of the four slots. The font element opened here stays open across the
  // sections that follow and is closed after the last one.
  page += Lines({
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): a paragraph split over lines.
      "<p align=\"center\"><font face=\"Verdana\" size=\"2\"><b>Brought to you by<br><br>"
      "<a href=\"%s\">%s</a></b></font></p>",
      "<font face=\"Verdana\" size=\"2\" color=\"#000000\">",
      "<p>This program watches the web sites you list and tells you when a site's server is down. If you "
      "wish, it also tells you when a page has changed.</p>",
      "<p>It is meant to run all the time, hidden in the notification area of your desktop (the system "
      "tray), checking your sites in the background.</p>",
      "<p>When a server goes down or a page changes while the window is hidden, the program's icon in the "
      "notification area blinks and a notice pops up. On a desktop without a notification area the window "
      "is minimised to the task bar instead, the notice goes to the desktop's notification service, and "
      "nothing blinks.</p>",
      "<p>It can start by itself whenever you log in to your desktop.</p>",
      "<p>It checks your sites only while your computer is connected to the Internet; without a connection "
      "the sites show No Connection.</p>",
  });
  // The heading and the paragraphs are separate arguments, and commas alone divide the paragraphs;
  // neighbouring literals without a comma join into one. The text points the reader to the filters
  // "below", so the Filters section has to come later.
  page +=
      Section("Adding and Deleting Websites",
              // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): paragraphs split over lines.
              {"To add a site press <b>New</b> (or the Insert key in the list): a new row appears with "
               "&quot;http://&quot; ready in it; type the rest of the address and press Enter.",
               "<b>Edit</b> (or a click on the address of a selected row) lets you change the address of "
               "the selected site. A changed address starts afresh, with no status.",
               "<b>Delete</b> (or the Delete key) removes the selected rows at once, and Ctrl+Z (or "
               "<b>Undo Delete</b> in the row menu) brings the last deleted rows back in their places, with "
               "their status and kept texts, for the last 10 deletes until the program exits.",
               "F5 checks the selected rows (every row when none is selected) at the cycle's next 3-second "
               "step, without moving the next full pass; a site you add or whose address you edit is "
               "checked the same way, so its status shows within seconds.",
               "The right button, the Menu key or Shift+F10 on a row opens its menu: Open in Browser, Edit, "
               "Delete, Clear Status, Check Now, Show Changes (on a &quot;CHANGED&quot; row), History, "
               "Copy Address, Properties&hellip; (the row's filters, see below), and Undo Delete, "
               "Import&hellip; and Export&hellip; of the whole list. Each entry shows its key.",
               "The status cell's tooltip says why the last check ended as it did, and when: the answer's "
               "status in words (&quot;HTTP 503 Service Unavailable&quot;), &quot;connection refused&quot;, "
               "&quot;host name not found&quot;, &quot;timed out after 30 s while reading&quot;, "
               "&quot;certificate not trusted (self-signed)&quot; and the like.",
               "The window can be resized and maximised; the list grows with it, and its size and place are "
               "kept for the next start.",
               "The list is saved while the program runs and again when you exit."});
  // The limit of 100000 sites is plain text here, tied to no constant. If the limit changes, this
  // sentence has to be changed by hand.
  page += Section(
      "Import And Export",
      {"<b>Import&hellip;</b> adds the http and https addresses of a file after the rows of the list, in the "
       "file's order, and says how many were added and how many skipped (already in the list, repeated in "
       "the file, or no web address). The file is a text file with one address a line (# comments and blank "
       "lines skipped), a bookmark file that a browser exported, or a YAML list of url: entries. An import "
       "or a drop takes the list up to 100000 sites and says how many were left out. <b>Export&hellip;</b> "
       "writes every address, one a line.",
       "Links dragged from a browser or a file manager onto the list become new rows in the same way, http "
       "and https only, and a message says how many were added and skipped.",
       "On the command line, ridge-sentinel --import FILE and ridge-sentinel --export FILE do the same, also "
       "while the program runs (- is standard input or output)."});
  // The status names are quoted with character references, which a browser shows as quotation
  // marks; Section would add plain ones unchanged as well.
  page += Section(
      "Changes And History",
      {"The program keeps the readable text of every page whenever a read differs from the one before, and a "
       "confirmed &quot;CHANGED&quot; keeps the text before the change beside the text after it. A "
       "double-click on a &quot;CHANGED&quot; row, or a click on the notice of a change, opens the "
       "&quot;Changes&quot; window: the removed lines on red and the added ones on green.",
       "The &quot;History&quot; window of a site (its row's menu, or a double-click on a row that is not "
       "&quot;CHANGED&quot;) shows a strip of the last 24 hours and one of the last 30 days, each slot "
       "coloured by the worst outcome in it, the share of good checks over 24 hours, 7 days and 30 days, and "
       "a chart of the fetch time."});
  page += Section(
      "Filters",
      {"<b>Properties&hellip;</b> in a row's menu (or Alt+Enter) sets the row's filters: &quot;Only&quot; "
       "watches only the parts of the page a selector matches, &quot;Ignore&quot; leaves parts out, and "
       "&quot;Ignore lines&quot; leaves out the lines of the page's text that match an expression. "
       "&quot;Preview&quot; shows the text as the filters leave it. A row with filters shows a small funnel "
       "mark after its address.",
       "An intranet site with a certificate of its own: tick <b>Trust this site's certificate</b> in its "
       "Properties&hellip;, which shows the certificate the site presents now (subject, issuer, validity and "
       "SHA-256 fingerprint). The row then accepts exactly that certificate, whatever its issuer, and reads "
       "Page Not Found with the reason &quot;certificate changed&quot; when the server presents another "
       "one."});
  // Refers to the Limitations section as "below", so it must stay ahead of it.
  page += Section(
      "Clear Status",
      {"<b>SERVER DOWN</b>: the site's server did not answer while the two reference sites did (see "
       "Limitations below). <b>WAS DOWN</b>: the server was down and answers again. <b>CHANGED</b>: the "
       "page's content has changed since it was last read (only when checking for changes is on).",
       "These statuses stay until you press <b>CLEAR STATUS</b>, so that you cannot miss them. CLEAR "
       "STATUS empties every status except the OK times; a site marked CHANGED is watched for changes again "
       "from then on."});
  page += Section("Web Browser",
                  {"Select one or more sites in the list and press <b>Web Browser</b> to open them in your "
                   "default web browser. An address without its scheme (such as http://) is not opened."});
  page += Section(
      "Hide To Tray",
      {"<b>Hide to Tray</b>, or the window's minimise button, takes the window into the notification area; "
       "the program goes on checking. Click the program's icon there (a double click works too) to bring "
       "the window back, or right-click it for a menu with Show and Exit.",
       "On a desktop without a notification area, Hide to Tray minimises the window to the task bar; bring "
       "it back from there.",
       "Closing the window ends the program and its checks. When the program is set to start with your "
       "desktop, it asks first."});
  // The defaults, ranges and port numbers are written out in the text and nothing here checks them
  // against the settings code, so they need to be kept in step by hand.
  page += Section(
      "Settings",
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): a paragraph split over lines.
      {"<b>Check every</b>: how often every site is checked, in seconds, minutes or hours. The default is "
       "every 10 minutes. A new interval takes effect at once.",
       "<b>Run whenever the desktop starts up</b>: puts the program into your desktop's autostart (the file "
       "ridge-sentinel.desktop in your autostart folder, normally ~/.config/autostart). Started that way, it "
       "minimises itself after two seconds, goes into the notification area after about twenty seconds (on a "
       "desktop without one it stays on the task bar), and begins scanning after two minutes, so that your "
       "desktop can finish starting first.",
       "<b>Check at most [ ] sites at once</b>: how many rows are checked at the same time (1 to 64).",
       "<b>Check sites for changes</b>: also reports pages whose content has changed (CHANGED).",
       "<b>Connect mode</b>: Normal checks at every interval. Passive checks only while your computer "
       "already has a network connection, so that checking never brings up a connection by itself. A new "
       "connect mode takes effect when you start the program again.",
       "<b>Send email if server is down</b>: after each round of checks in which servers were newly found "
       "down, one mail &quot;Your Web Server Is Down&quot; naming them goes from the Sender email to the "
       "Receiver email (several receivers are separated by &quot;;&quot;), through the SMTP server you give. "
       "A server marked SERVER DOWN or WAS DOWN is not mailed again until you clear its status. All three "
       "fields must be filled in.",
       "<b>SMTP server</b> takes host, host:port or [IPv6-address]:port; without a port it is 25 for "
       "<b>Security</b> None, 587 for STARTTLS and 465 for TLS. None speaks the plain dialogue on port 25 "
       "without a login, for a relay of your own. Most providers want their submission server with "
       "STARTTLS (or TLS for port 465), your mail address or login name as <b>User name</b> and an app "
       "password made for this program as <b>Password</b>.",
       "The password is kept in the desktop's keyring (the Secret Service, such as GNOME Keyring or "
       "KWallet), under the server's host and the user name, never in the settings file; without a running "
       "keyring the dialog says so. A login is only sent over an encrypted connection, and the server's "
       "certificate is checked against the system's trust store and the server's name. <b>Send Test "
       "Mail</b> sends a short test message with the fields as they stand and shows &quot;sent&quot; or the "
       "server's answer.",
       "<b>Reference hosts</b>: a server is only reported down when two reference hosts answer while it "
       "does not; on an intranet or behind a firewall that cannot reach the built-in ones, name two hosts of "
       "your own network that always answer (host or host:port). A field left empty uses the built-in "
       "host.",
       "To find your SMTP server name, look at the outgoing mail (SMTP) server in the account settings of "
       "your mail program, or ask your Internet provider or your network's administrator. It usually looks "
       "like smtp.example.com or mail.example.com."});
  // The first paragraph is a temporary string, and the list holds just a view of it. That works
  // because the temporary lives until the end of this statement, by which time Section has copied
  // the text.
  page += Section(
      "Limitations Of The Software",
      {"A site counts as down only when its server does not answer while two major public reference sites, " +
           hosts +
           ", both do. When the reference sites cannot be reached either, the fault is taken to be your own "
           "connection and the site shows No Connection instead. A page that is missing while its server "
           "answers shows Page Not Found.",
       "With checking for changes on, a change counts only when a second read a second later shows the same "
       "new page. A page that changes now and then (a date, a news list) shows CHANGED once for each change; "
       "a page that is different at every visit (a visitor counter, the time of day) never does."});
  // The final `true` is the `alert` argument: this heading and the next are set in red to stand
  // out from the ordinary sections.
  page += Section(
      "What To Do If The Software Unable To Connect",
      {"If every site shows No Connection while your web browser works, a firewall or security program may "
       "be blocking this program. Allow ridge-sentinel to make outgoing connections to the web (ports 80 and "
       "443) and, for the mail, to your SMTP server (port 25, 587 or 465, as the security wants).",
       "If you reach the Internet through a proxy, the program uses the proxy set in its environment "
       "(http_proxy, https_proxy, no_proxy)."},
      true);
  // Tells the reader to restart the program because, as the Settings section says, a new connect
  // mode takes effect at the next start.
  page +=
      Section("What To Do If The Software Repeatedly Connects You To The Internet When You Don't Want It To",
              {"If checking makes your computer connect by itself (a dial-up or mobile connection that "
               "comes up on demand), open <b>Settings</b>, set <b>Connect mode</b> to <b>Passive</b>, then "
               "exit the program and start it again. In Passive mode it checks only while the computer "
               "is already connected."},
              true);
  // Closes the font element opened before the first section. The tail must come after it, or the
  // element would end outside the table cell it began in.
  page += "</font>";
  page += kCrLf;
  AppendLines(page, kPageTail);
  return page;
}

// Leaves two kinds of gap: the two "%s" for title and heading, and the word SALES_PAGE_LINK.
// FillTemplate passes over the word, and FillDistributePage replaces it in a later step. Unlike
// the help page, the font element opens and closes within one block, since no sections stand
// between.
std::string DistributePageTemplate() {
  std::string page;
  AppendLines(page, kPageHead);
  page += kHeading;
  page += kCrLf;
  page += Lines({
      "<font face=\"Verdana\" size=\"2\" color=\"#000000\">",
      "<p align=\"center\"><b>You Now Have Master Resale/Giveaway Rights To This Software</b></p>",
      "<p></p>",
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): a paragraph split over lines.
      "<p>You may distribute this software in any way you wish. You can sell it (and keep all the money), "
      "add "
      "it as a bonus to other items you sell, include it in packages or membership sites, or just give it "
      "away as a valuable gift for your visitors or newsletter subscribers.</p>",
      "<p>SALES_PAGE_LINK</p>",
      "</font>",
  });
  AppendLines(page, kPageTail);
  return page;
}

// Site and path are joined first, so the scheme test and the escaping cover the whole address. The
// attribute is in single quotes, which is sound because EscapeHtml also replaces the apostrophe. A
// site without http or https leaves the link empty.
std::string SalesPageLine(std::string_view salesSite) {
  return "To download the ready-made sales page for this software, <a href='" +
         LinkTarget(std::string(salesSite) + std::string(kSalesPagePath)) + "'>click here</a>";
}

// The branding is dereferenced without a null test, so the context must carry one, already loaded.
std::string HelpPage(const PromoPagesContext& context) {
  const BrandingBlock& branding = *context.branding;
  // The branding's texts are a reseller's, never markup.
  const std::string title = EscapeHtml(branding.productTitle);
  // The values follow the order of the slots: page title, heading, link address, link text. The
  // escaped strings are temporaries that last until FillTemplate has returned its own copy.
  return FillTemplate(HelpPageTemplate(context.referenceHost1, context.referenceHost2),
                      {title, title, LinkTarget(branding.resellerLink), EscapeHtml(branding.resellerName)});
}

std::string DistributePage(const PromoPagesContext& context) {
  return FillDistributePage(DistributePageTemplate(), context);
}

// Works on a template passed in, so the gaps can be filled in another text than the built-in one.
// The "%s" slots go first, and the two words are replaced in the page that results.
std::string FillDistributePage(std::string_view pageTemplate, const PromoPagesContext& context) {
  const BrandingBlock& branding = *context.branding;
  // Escaped for display. The test for the sales line further down uses the unescaped title, as
  // escaping could make equal titles differ.
  const std::string title = EscapeHtml(branding.productTitle);
  std::string page = FillTemplate(pageTemplate, {title, title});
  // A template without the word comes back unchanged. Where it occurs, a reseller id of 100001
  // puts the number 1 into the link format, and the finished link is escaped for an attribute
  // value.
  page = ReplaceAll(std::move(page), "VIRAL_LINK",
                    LinkTarget(FormatViralLink(context.viralLinkFormat, branding.ResellerNumber())));
  // Letter case counts: a reseller's own title offers no sales page.
  const std::string salesLine =
      branding.productTitle == kBuiltInProductTitle ? SalesPageLine(context.salesSite) : "";
  // With an empty sales line the word is still removed, so a reseller's page shows an empty
  // paragraph and not the bare word.
  return ReplaceAll(std::move(page), "SALES_PAGE_LINK", salesLine);
}

// The methods below dereference the context's branding, boxes and temporary folder without a null
// test, so the three must be set and must stay valid as long as this object is used.
PromoPages::PromoPages(PromoPagesContext context) : m_context(std::move(context)) {}

// Opens the page only after a successful write, and opens `path`, which the write has just set.
// After a failed write `path` keeps its earlier value, which DeletePageFiles can still use.
void PromoPages::WriteAndOpen(const std::string& page, std::string_view fileName, std::string& path) {
  MessageBoxes& boxes = *m_context.boxes;
  // The browser gets the file just written, in the folder checked for it.
  const bool shown =
      WritePageFile(*m_context.tempDir, fileName, page, boxes, path) && OpenInBrowser(path, false, boxes);
  // OpenInBrowser was told to show no error, so a refusal by the desktop gives just this message.
  // A failed write has already shown its own box, and this one follows it.
  if (!shown) boxes.Show(std::string(kHelpFailedMessage), MessageButtons::Ok, MessageIcon::Error);
}

// The page is built anew on each call, so it reflects the branding and hosts in the context at
// that moment, and the file of an earlier call is written again under the same name.
void PromoPages::ShowHelpPage() {
  WriteAndOpen(HelpPage(m_context), kHelpPageFileName, m_helpPagePath);
}

// Has its own file name and its own remembered path, so both pages can be open at once and each
// file can be deleted later.
void PromoPages::ShowDistributePage() {
  WriteAndOpen(DistributePage(m_context), kDistributePageFileName, m_distributePagePath);
}

void PromoPages::OpenPromotion(const std::string& target) {
  // Works on a copy, so the lock is not held while the page is written and opened, which may take
  // a while or show a message box.
  const std::string before = RedirectPagePath().Get();
  std::string path = before;
  // The result is not needed: with `true` for `showError`, failures are shown inside. `path` goes
  // in as the remembered file, or empty before the first redirect, and comes back as the file
  // written; after a refusal or a failed write it is unchanged and the shared path is left alone.
  OpenViaRedirect(target, true, path, *m_context.boxes, *m_context.tempDir);
  // The file written, which lies in a new folder when the old one was lost.
  if (path != before) RedirectPagePath().Set(path);
}

// An advert without a link of its own leads to the reseller's link, which LoadBrandingFrom has
// wrapped in the club site's tracking address when it was not empty.
std::string PromoPages::DetailsTarget(const std::string& advertLink) const {
  return advertLink.empty() ? m_context.branding->resellerLink : advertLink;
}

// Returned as a plain address, not escaped for HTML, unlike the same link in FillDistributePage.
// Code that puts it into a page has to escape it.
std::string PromoPages::ViralLink() const {
  return FormatViralLink(m_context.viralLinkFormat, m_context.branding->ResellerNumber());
}

// Run before RemoveTempFolder, since files left behind would keep the folder from being empty.
// Pages that were never written have an empty path and are skipped. The redirect page may share
// the help page's file, and then the later removal finds it gone, which is no error.
void PromoPages::DeletePageFiles() {
  DeletePageFile(m_helpPagePath, *m_context.tempDir);
  DeletePageFile(m_distributePagePath, *m_context.tempDir);
  DeletePageFile(RedirectPagePath().Get(), *m_context.tempDir);
  // Forgetting the path makes the next redirect start again from the shared page file name.
  RedirectPagePath().Set({});
}

// Asks for removal only if the folder is empty, so a file that is still there is not deleted along
// with it.
void PromoPages::RemoveTempFolder() {
  m_context.tempDir->RemoveIfEmpty();
}

}  // namespace rs
