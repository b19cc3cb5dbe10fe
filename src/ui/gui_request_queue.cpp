/*
 * Hands work from other threads to the UI thread and blocks each caller until the work is done or
 * the queue closes. Wait() queues a request and posts a wake-up unless one is on its way or a
 * burst is running; ServeBurst() and ServePending() run the work and signal the callers. The
 * channel's mutex guards the list and the flags, and callers share ownership of the channel.
 */
#include "ui/gui_request_queue.h"

#include <algorithm>
#include <chrono>

namespace rs {

GuiRequestQueue::GuiRequestQueue(std::function<void()> wake) : m_wake(std::move(wake)) {}

GuiRequestQueue::~GuiRequestQueue() {
  Close();
}

bool GuiRequestQueue::Wait(const std::shared_ptr<Request>& request) {
  // Only the channel from here on: the queue may be destroyed while this
  // caller waits.
  const std::shared_ptr<Channel> ch = m_channel;
  {
    std::lock_guard lock(ch->mutex);
    if (ch->closed) return false;
    ch->pending.push_back(request);
    if (ch->keepEvent) m_pendingEvent.Set();
    // Posted under the lock: the owner closes the channel under the same
    // lock before it goes, so the post never meets a dead receiver.
    if (!ch->serving && !ch->wakePosted && m_wake) {
      ch->wakePosted = true;
      m_wake();
    }
  }
  ch->queued.notify_all();
  std::unique_lock lock(ch->mutex);
  // A request carried out before the close still counts: done decides the answer, not closed.
  ch->served.wait(lock, [&] { return request->done || ch->closed; });
  return request->done;
}

void GuiRequestQueue::Close() {
  {
    std::lock_guard lock(m_channel->mutex);
    m_channel->closed = true;
    m_channel->pending.clear();
    m_pendingEvent.Reset();
  }
  m_channel->served.notify_all();
  m_channel->queued.notify_all();
}

bool GuiRequestQueue::IsClosed() const {
  std::lock_guard lock(m_channel->mutex);
  return m_channel->closed;
}

void GuiRequestQueue::ServePending() {
  if (!OnUiThread()) return;
  Channel& ch = *m_channel;
  for (;;) {
    std::shared_ptr<Request> request;
    {
      std::lock_guard lock(ch.mutex);
      if (ch.pending.empty()) {
        m_pendingEvent.Reset();
        return;
      }
      // Taken off the list before its work runs unlocked, so a nested ServePending() cannot run it
      // twice and other threads can queue meanwhile.
      request = std::move(ch.pending.front());
      ch.pending.pop_front();
    }
    request->work();
    {
      std::lock_guard lock(ch.mutex);
      // Set under the lock the waiting caller tests it with; otherwise the caller could miss the
      // signal and sleep on.
      request->done = true;
    }
    ch.served.notify_all();
  }
}

void GuiRequestQueue::ServeBurst(int lingerMs, int budgetMs) {
  if (!OnUiThread()) return;
  Channel& ch = *m_channel;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs);
  {
    std::lock_guard lock(ch.mutex);
    ch.wakePosted = false;
    ch.serving = true;
  }
  for (;;) {
    ServePending();
    std::unique_lock lock(ch.mutex);
    // With a linger of 1 ms and a budget of 8, a wait begun 7.5 ms into the burst lasts 0.5 ms at
    // most.
    const auto lingerEnd =
        std::min(end, std::chrono::steady_clock::now() + std::chrono::milliseconds(lingerMs));
    ch.queued.wait_until(lock, lingerEnd, [&] { return !ch.pending.empty() || ch.closed; });
    if (ch.pending.empty() || ch.closed || std::chrono::steady_clock::now() >= end) {
      ch.serving = false;
      // An operation that came as the burst ended still gets its wake-up.
      if (!ch.pending.empty() && !ch.closed && !ch.wakePosted && m_wake) {
        ch.wakePosted = true;
        m_wake();
      }
      return;
    }
  }
}

ManualResetEvent& GuiRequestQueue::pendingEvent() {
  std::lock_guard lock(m_channel->mutex);
  if (!m_channel->keepEvent) {
    m_channel->keepEvent = true;
    // Catches up with requests queued before the first call, for which Wait() set no event.
    if (!m_channel->pending.empty()) m_pendingEvent.Set();
  }
  return m_pendingEvent;
}

bool GuiRequestQueue::WaitForRequests(int timeoutMs) {
  Channel& ch = *m_channel;
  std::unique_lock lock(ch.mutex);
  ch.queued.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                     [&] { return !ch.pending.empty() || ch.closed; });
  return !ch.pending.empty();
}

}  // namespace rs
