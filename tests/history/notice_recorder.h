/*
 * Gathers the notices a HistoryLog reports, under one mutex, for tests to count or to compare by
 * kind.
 */
#pragma once

#include <mutex>
#include <vector>

#include "history/history_log.h"

namespace rs::test {

// Collects what the log reports.
struct Failures {
  std::mutex mutex;
  std::vector<HistoryNotice> notices;
  HistoryLog::FailureReport Report() {
    // Captures this, so the struct must stay in place and outlive whatever holds the callback.
    return [this](const HistoryNotice& notice) {
      std::lock_guard lock(mutex);
      notices.push_back(notice);
    };
  }
  size_t Count() {
    std::lock_guard lock(mutex);
    return notices.size();
  }
  std::vector<HistoryNotice::Kind> Kinds() {
    std::lock_guard lock(mutex);
    std::vector<HistoryNotice::Kind> kinds;
    for (const HistoryNotice& notice : notices) kinds.push_back(notice.kind);
    return kinds;
  }
};

}  // namespace rs::test
