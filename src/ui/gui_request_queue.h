#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/manual_reset_event.h"

namespace rs {

// Operations of other threads that must run on the UI thread, one at a time.
// A caller waits until its operation has been carried out there; once the
// queue is closed (the window is going away, or the event loop has ended),
// waiting callers are released without a result and new ones get none at
// once. Callers released late never touch the queue object itself.
class GuiRequestQueue final {
 public:
  // `wake` asks the UI thread to call ServePending() soon. It runs under the
  // queue's lock, so it must only post (a queued call) and never serve.
  explicit GuiRequestQueue(std::function<void()> wake);
  ~GuiRequestQueue();

  GuiRequestQueue(const GuiRequestQueue&) = delete;
  GuiRequestQueue& operator=(const GuiRequestQueue&) = delete;

  // True on the thread that made the queue.
  bool OnUiThread() const { return std::this_thread::get_id() == m_uiThread; }

  // Runs `work` on the UI thread (at once when called there) and answers its
  // result; nothing when the queue closed before the work was carried out.
  template <typename Work>
  auto Call(Work work) -> std::optional<decltype(work())> {
    using Result = decltype(work());
    if (OnUiThread()) return work();
    auto result = std::make_shared<std::optional<Result>>();
    auto request = std::make_shared<Request>();
    request->work = [work = std::move(work), result]() mutable { result->emplace(work()); };
    if (!Wait(request)) return std::nullopt;
    return std::move(*result);
  }

  // Releases every waiting caller and refuses new ones.
  void Close();
  // True once Close() has run; for calls that answer without the queue.
  bool IsClosed() const;
  // Carries out the waiting operations, and nothing else. UI thread only.
  void ServePending();
  // What the wake-up runs: serves the waiting operations, then goes on
  // serving those that follow within `lingerMs` of the last, for at most
  // `budgetMs` in all before it returns to the event loop. A caller that
  // asks again soon after its answer (a pass over pages that answer quickly
  // writes a status every few hundred microseconds) is then served without a
  // round through the event loop, and no wake-up is posted while the UI
  // thread is serving. UI thread only.
  void ServeBurst(int lingerMs = kLingerMs, int budgetMs = kBurstBudgetMs);
  static constexpr int kLingerMs = 1;
  static constexpr int kBurstBudgetMs = 8;
  // Blocks the UI thread until an operation is waiting or the time is up;
  // answers whether one is waiting. Lets a wait of the UI thread serve each
  // operation as it arrives.
  bool WaitForRequests(int timeoutMs);
  // Set while an operation is waiting to be served, so that a wait of the
  // UI thread through Clock::WaitForEvents wakes as it arrives. Kept only
  // from the first call on: setting an event wakes every waiter of every
  // event, which the queue does not do for each operation while nobody
  // waits on it. UI thread only.
  ManualResetEvent& pendingEvent();

 private:
  struct Request {
    std::function<void()> work;
    bool done = false;
  };
  // Shared with the waiting callers, so that one released by the queue's
  // destruction never touches freed state.
  struct Channel {
    std::mutex mutex;
    std::condition_variable served;  // a request was carried out, or the channel closed
    std::condition_variable queued;  // a request arrived, or the channel closed
    std::deque<std::shared_ptr<Request>> pending;
    bool closed = false;
    bool wakePosted = false;  // a wake-up is on its way to the UI thread
    bool serving = false;     // the UI thread is in a burst and sees arrivals itself
    bool keepEvent = false;   // pendingEvent() follows the queue
  };

  // Queues the request and waits for it; false when it was not carried out.
  bool Wait(const std::shared_ptr<Request>& request);

  const std::thread::id m_uiThread = std::this_thread::get_id();
  const std::function<void()> m_wake;
  const std::shared_ptr<Channel> m_channel = std::make_shared<Channel>();
  ManualResetEvent m_pendingEvent;
};

}  // namespace rs
