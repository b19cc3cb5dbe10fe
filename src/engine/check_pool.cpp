/*
 * Workers sleep on one condition variable and take jobs from a shared queue, oldest first; one
 * mutex guards the queue and the end flag.
 */
#include "engine/check_pool.h"

#include <system_error>
#include <utility>

namespace rs {

CheckPool::CheckPool(int threads) {
  m_threads.reserve(static_cast<size_t>(threads));
  for (int i = 0; i < threads; ++i) {
    try {
      m_threads.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // The pool runs with the threads it got.
      break;
    }
  }
}

CheckPool::~CheckPool() {
  {
    std::lock_guard lock(m_mutex);
    m_ending = true;
  }
  m_wake.notify_all();
  for (std::thread& thread : m_threads) thread.join();
}

void CheckPool::Run(std::function<void()> job) {
  {
    std::lock_guard lock(m_mutex);
    m_jobs.push_back(std::move(job));
  }
  m_wake.notify_one();
}

void CheckPool::Work() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_wake.wait(lock, [this] { return m_ending || !m_jobs.empty(); });
    // The end flag alone stops no worker: it leaves only once the queue is empty too.
    if (m_jobs.empty()) return;
    std::function<void()> job = std::move(m_jobs.front());
    m_jobs.pop_front();
    // Unlocked during the job, so other workers can take theirs and a job may call Run itself.
    lock.unlock();
    job();
    lock.lock();
  }
}

}  // namespace rs
