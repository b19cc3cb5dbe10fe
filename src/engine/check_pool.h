#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace rs {

// The threads on which the rows of a pass are checked at once. The check
// cycle's thread decides what runs when; the pool only carries it out, so
// a job handed in while every thread is busy waits for the next free one.
class CheckPool {
 public:
  // Starts up to `threads` threads; fewer when the system gives no more.
  explicit CheckPool(int threads);
  // Ends the threads once the jobs handed in have run.
  ~CheckPool();
  CheckPool(const CheckPool&) = delete;
  CheckPool& operator=(const CheckPool&) = delete;

  int Size() const { return static_cast<int>(m_threads.size()); }
  void Run(std::function<void()> job);

 private:
  void Work();

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<std::function<void()>> m_jobs;
  bool m_ending = false;
  std::vector<std::thread> m_threads;
};

}  // namespace rs
