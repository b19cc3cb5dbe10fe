#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "engine/site_text_filter.h"
#include "platform/clock.h"
#include "platform/internet_client.h"
#include "platform/network_status.h"
#include "rs/config.h"

namespace rs {

// What the page fetch and the probes need from outside: the clock for their
// pauses and the event that ends them, the time-outs of the internet client
// and the two reference hosts. Tests shorten the time-outs and point the
// hosts at loopback.
struct NetContext {
  Clock* clock = &RealClock();
  // A connect, name resolution included, that takes longer fails.
  long connectTimeoutSeconds = 20;
  // A transfer that receives nothing for this long ends.
  long stallTimeoutSeconds = 30;
  // No transfer takes longer than this in all, so that no server can hold
  // the check cycle.
  long overallTimeoutSeconds = 300;
  // What lies beyond this is not read.
  size_t maxBodyBytes = size_t{64} << 20;
  std::string referenceHost1 = RS_REFERENCE_HOST_1;
  std::string referenceHost2 = RS_REFERENCE_HOST_2;
  // The network interfaces that the passive connect mode looks at.
  std::vector<InterfaceAddress> (*readInterfaces)() = &ReadInterfaceAddresses;
  // When set (the check cycle sets its stop event), the pause before a
  // refresh page's second read ends as soon as it is set, so that a stop
  // never sits out the pause; the second read is then made unless cancel
  // is set too.
  ManualResetEvent* stopEvent = nullptr;
  // When set (the check cycle sets its stopRequested), a transfer in flight
  // ends as soon as it is set, and none starts while it is set: a stop never
  // waits for a silent server.
  const std::atomic<bool>* cancel = nullptr;
  // Reads the pages of rows with filters; without one, every page is read
  // whole.
  const SiteTextFilter* textFilter = nullptr;

  // When set (the check cycle sets one for all its checks), the bodies read
  // at once share its memory.
  BodyBudget* bodyBudget = nullptr;

  bool Cancelled() const { return cancel && cancel->load(); }
  InternetLimits Limits() const {
    return {
        connectTimeoutSeconds, stallTimeoutSeconds, overallTimeoutSeconds, maxBodyBytes, cancel, bodyBudget};
  }
};

}  // namespace rs
