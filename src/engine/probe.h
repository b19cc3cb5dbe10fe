#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/engine_state.h"
#include "engine/net_context.h"

namespace rs {

inline constexpr const char* kProbeUserAgent =
    "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 5.1; Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; "
    "SV1) ; .NET CLR 1.1.4322; .NET CLR 2.0.50727)";

// The address a probe requests: "http://" in front unless the text starts
// with "http" (letter case counts), "/" at the end unless it is there.
std::string ProbeUrl(const std::string& host);

// The gate in front of every pass: always true in the normal connect mode; in
// the passive mode true only while the computer has a live network address
// (the interfaces as net.readInterfaces reports them).
bool IsOnline(const NetContext& net, const EngineState& state);

// What the failure sequence probes for a site: the root page where it lives
// (its scheme, host and port) for an http or https address, so that a site
// on https only or on another port is not taken for silent; the bare host
// name, as for any host, for an address of another scheme, which cannot be
// read at all. Empty when the address has no host.
std::string SiteProbeTarget(const std::string& address);

// True when an HTTP request to the host got any answer at all. The first
// answer counts, a redirect included: none is followed, so an answer never
// depends on where it points. An https server whose certificate our
// verification refuses has answered too.
bool ProbeHost(const NetContext& net, const std::string& host);

// True when both reference hosts answer and the site still does not; false
// as soon as a stop is requested. site is what ProbeHost asks for the site
// (its SiteProbeTarget).
bool ConfirmOutage(const NetContext& net, const EngineState& state, const std::string& site);

// The reference hosts' part of the outage test, shared by rows checked at
// once: the hosts are asked at most once per 10 s, and rows that fail while
// they are being asked wait for that answer instead of asking again. An
// answer that a stop cut short is not kept.
class SharedReferenceCheck {
 public:
  // Whether both reference hosts of the context answer; false once a stop
  // is requested.
  bool BothAnswer(const NetContext& net, const EngineState& state);

 private:
  std::mutex m_mutex;
  std::condition_variable m_done;
  bool m_asking = false;
  bool m_known = false;
  bool m_answer = false;
  int64_t m_askedAtMs = 0;
  std::string m_hosts;
};

// ConfirmOutage with the reference hosts' answer taken from the shared check.
bool ConfirmOutage(const NetContext& net, const EngineState& state, const std::string& site,
                   SharedReferenceCheck& references);

}  // namespace rs
