/*
 * Builds the texts for store and history problems and delivers them in a message box or, after
 * UseConsole(), as flushed text on the console stream. The save and history reports set a flag
 * before they speak, so a repeat is dropped for the life of the object. ReportLoad keeps no flag
 * and uses a box even after UseConsole(). The flags are plain members without a lock, so the calls
 * belong on one thread.
 */
#include "ui/store_reports.h"

namespace rs {

std::string StoreUnreadableMessage(const StoreLoadResult& result) {
  return "The stored settings and site list cannot be read from\n" + result.file.string() + "\n(" +
         result.reason +
         ").\n\nThe program starts with an empty list, and nothing of this run will be saved over the "
         "stored list. Close the program, put the cause right and start it again to have your list back.";
}

std::string StoreReplacedMessage(const StoreLoadResult& result) {
  return "The stored site list could not be read: the file was damaged.\n\nThe damaged copy was kept as\n" +
         result.movedAside.string() + "\n\nThe program starts with an empty list.";
}

std::string StoreSaveFailedMessage(const StoreSaveResult& result) {
  return "The settings and site list could not be saved to\n" + result.file.string() + "\n(" + result.reason +
         ").\n\nChanges since the last save that succeeded are not stored. The program keeps running and "
         "saves again later.";
}

std::string HistoryFailedMessage(const std::string& reason) {
  return "The history of the checks cannot be kept (" + reason +
         ").\n\nMonitoring goes on and the settings and site list are saved as usual; only the history of "
         "this run is lost.";
}

std::string HistoryNoticeMessage(const HistoryNotice& notice) {
  switch (notice.kind) {
    // Leaves the switch for the shared return at the end, which also gives a text for a value
    // outside the listed kinds.
    case HistoryNotice::Kind::Failed: break;
    case HistoryNotice::Kind::Retrying:
      return "The history of the checks cannot be written now; retrying (" + notice.reason +
             ").\n\nAnother program holds the file. The records wait and are written once it is free.";
    case HistoryNotice::Kind::StillLocked:
      return "The history of the checks still cannot be written after 10 minutes (" + notice.reason +
             ").\n\nAnother program holds the file. The records wait and are written once it is free.";
    case HistoryNotice::Kind::MovedAside:
      return "The history of the checks could not be read: the file was damaged (" + notice.reason +
             ").\n\nThe damaged copy was kept as\n" + notice.movedTo.string() +
             "\n\nA new history is started.";
  }
  return HistoryFailedMessage(notice.reason);
}

StoreReports::StoreReports(MessageBoxes& boxes, std::FILE* console) : m_boxes(boxes), m_console(console) {}

void StoreReports::ReportLoad(const StoreLoadResult& result) {
  switch (result.kind) {
    case StoreLoadResult::Kind::Loaded: return;
    case StoreLoadResult::Kind::Replaced:
      m_boxes.Show(StoreReplacedMessage(result), MessageButtons::Ok, MessageIcon::Warning);
      return;
    case StoreLoadResult::Kind::Unreadable:
      m_boxes.Show(StoreUnreadableMessage(result), MessageButtons::Ok, MessageIcon::Error);
      return;
  }
}

void StoreReports::ReportSave(const StoreSaveResult& result) {
  // The kind is tested first, so a save that succeeds neither uses up the one report nor re-arms
  // it: failed, saved, failed gives a single message.
  if (result.kind != StoreSaveResult::Kind::Failed || m_saveFailureTold) return;
  // Set before the box opens, so a failure reported while Show() is still running is dropped too.
  m_saveFailureTold = true;
  if (m_useConsole) {
    // %s needs narrow characters, which the path's c_str() gives on POSIX; a platform with wide
    // paths would need string() here.
    std::fprintf(m_console, "ridge-sentinel: the settings and site list could not be saved to %s (%s)\n",
                 result.file.c_str(), result.reason.c_str());
    // A stream other than stderr may be buffered, and the process may be about to end.
    std::fflush(m_console);
    return;
  }
  m_boxes.Show(StoreSaveFailedMessage(result), MessageButtons::Ok, MessageIcon::Error);
}

void StoreReports::ReportHistoryFailure(const std::string& reason) {
  // Separate from the save flag: a run can tell of one failed save and one failed history.
  if (m_historyFailureTold) return;
  m_historyFailureTold = true;
  if (m_useConsole) {
    std::fprintf(m_console, "ridge-sentinel: the history of the checks cannot be kept (%s)\n",
                 reason.c_str());
    std::fflush(m_console);
    return;
  }
  m_boxes.Show(HistoryFailedMessage(reason), MessageButtons::Ok, MessageIcon::Warning);
}

void StoreReports::ReportHistory(const HistoryNotice& notice) {
  // Failed shares its flag with direct calls of ReportHistoryFailure(), so whichever comes first
  // silences the other.
  if (notice.kind == HistoryNotice::Kind::Failed) {
    ReportHistoryFailure(notice.reason);
    return;
  }
  // The kind's value is the index and the array has four entries, so a kind valued 4 or more needs
  // a larger array. The reference lets the assignment below mark the entry itself.
  bool& told = m_historyToldKinds[static_cast<int>(notice.kind)];
  if (told) return;
  told = true;
  const std::string text = HistoryNoticeMessage(notice);
  if (m_useConsole) {
    std::fprintf(m_console, "ridge-sentinel: %s\n", text.c_str());
    std::fflush(m_console);
    return;
  }
  m_boxes.Show(text, MessageButtons::Ok, MessageIcon::Warning);
}

}  // namespace rs
