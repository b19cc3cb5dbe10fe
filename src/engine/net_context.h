#pragma once

#include <cstddef>
#include <string>

#include "platform/clock.h"
#include "rs/config.h"

namespace rs {

// What the page fetch and the probes need from outside: the clock for their
// pauses, the time-outs of the internet client and the two reference hosts.
// Tests shorten the time-outs and point the hosts at loopback.
struct NetContext {
  Clock* clock = &RealClock();
  // A connect, name resolution included, that takes longer fails.
  long connectTimeoutSeconds = 60;
  // A transfer that receives nothing for this long ends.
  long stallTimeoutSeconds = 30;
  // What lies beyond this is not read.
  size_t maxBodyBytes = size_t{64} << 20;
  std::string referenceHost1 = RS_REFERENCE_HOST_1;
  std::string referenceHost2 = RS_REFERENCE_HOST_2;
};

}  // namespace rs
