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
    m_pendingEvent.Set();
    // Posted under the lock: the owner closes the channel under the same
    // lock before it goes, so the post never meets a dead receiver.
    if (m_wake) m_wake();
  }
  ch->queued.notify_all();
  std::unique_lock lock(ch->mutex);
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
      request = std::move(ch.pending.front());
      ch.pending.pop_front();
    }
    request->work();
    {
      std::lock_guard lock(ch.mutex);
      request->done = true;
    }
    ch.served.notify_all();
  }
}

bool GuiRequestQueue::WaitForRequests(int timeoutMs) {
  Channel& ch = *m_channel;
  std::unique_lock lock(ch.mutex);
  ch.queued.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                     [&] { return !ch.pending.empty() || ch.closed; });
  return !ch.pending.empty();
}

}  // namespace rs
