#pragma once

#include <condition_variable>
#include <mutex>

namespace rs::detail {

// One lock and condition for all events: a wait on several events at once
// needs a single thing to sleep on, and the program has only a handful of
// events, so waking every waiter on each Set costs nothing.
std::mutex& EventWaitMutex();
std::condition_variable& EventWaitCondition();

}  // namespace rs::detail
