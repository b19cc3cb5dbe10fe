#pragma once

#include <cstdio>
#include <string>

#include "history/history_log.h"
#include "platform/message_box.h"
#include "settings/monitor_settings.h"

namespace rs {

// The texts of the store's reports.
std::string StoreUnreadableMessage(const StoreLoadResult& result);
std::string StoreReplacedMessage(const StoreLoadResult& result);
std::string StoreSaveFailedMessage(const StoreSaveResult& result);
std::string HistoryFailedMessage(const std::string& reason);
std::string HistoryNoticeMessage(const HistoryNotice& notice);

// Tells the user what became of the store: what the start-up found, and the
// first save of the run that failed. For the UI thread.
class StoreReports final {
 public:
  explicit StoreReports(MessageBoxes& boxes, std::FILE* console = stderr);

  // One box when the stored list was set aside or cannot be read; nothing
  // after a normal load.
  void ReportLoad(const StoreLoadResult& result);
  // The first failed save of the run: a box, or a line on the console once
  // no box can be answered. Later failures say nothing more; saved and
  // refused saves (the user has been told why already) say nothing.
  void ReportSave(const StoreSaveResult& result);
  // The history of the checks cannot be kept: told once a run, as a save
  // failure is.
  void ReportHistoryFailure(const std::string& reason);
  // What the history log tells of its file: each kind once a run.
  void ReportHistory(const HistoryNotice& notice);
  // From now on reports go to the console: the session is ending, or a
  // signal ends the program, and nobody would answer a box.
  void UseConsole() { m_useConsole = true; }

 private:
  MessageBoxes& m_boxes;
  std::FILE* m_console;
  bool m_useConsole = false;
  bool m_saveFailureTold = false;
  bool m_historyFailureTold = false;
  bool m_historyToldKinds[4] = {};
};

}  // namespace rs
