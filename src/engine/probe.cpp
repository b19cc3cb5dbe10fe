#include "engine/probe.h"

#include "platform/internet_client.h"
#include "platform/network_status.h"
#include "platform/url.h"

namespace rs {

std::string ProbeUrl(const std::string& host) {
  std::string url = host.compare(0, 4, "http") == 0 ? host : "http://" + host;
  if (url.back() != '/') url += '/';
  return url;
}

bool IsOnline(const NetContext& net, const EngineState& state) {
  if (!state.passiveConnect) return true;
  return HasLiveNetworkAddress(net.readInterfaces());
}

std::string SiteProbeTarget(const std::string& address) {
  std::string root = RootOfUrl(address);
  // The parser hands the scheme back in lower case.
  if (root.compare(0, 7, "http://") == 0 || root.compare(0, 8, "https://") == 0) return root;
  return HostOfUrl(address);
}

bool ProbeHost(const NetContext& net, const std::string& host) {
  if (net.Cancelled()) return false;
  const auto client = InternetClient::Open(kProbeUserAgent, net.Limits());
  if (!client) return false;
  // Any answer counts, whatever its status; the body is not read.
  if (client->OpenUrl(ProbeUrl(host), UrlBody::Skip, UrlRedirects::Stop)) return true;
  // So does a TLS handshake that the server completed and our verification
  // refused: the host is there, only its page cannot be trusted.
  return client->CertificateRefused();
}

namespace {

constexpr int64_t kReferenceAnswerKeptMs = 10000;

bool ReferenceHostsAnswer(const NetContext& net, const EngineState& state) {
  if (state.stopRequested) return false;
  if (!ProbeHost(net, net.referenceHost1)) return false;
  if (state.stopRequested) return false;
  return ProbeHost(net, net.referenceHost2);
}

bool SiteStaysSilent(const NetContext& net, const EngineState& state, const std::string& site) {
  if (state.stopRequested) return false;
  const bool silent = !ProbeHost(net, site);
  // A probe that a stop cut short says nothing about the site.
  return silent && !state.stopRequested;
}

}  // namespace

bool ConfirmOutage(const NetContext& net, const EngineState& state, const std::string& site) {
  return ReferenceHostsAnswer(net, state) && SiteStaysSilent(net, state, site);
}

bool ConfirmOutage(const NetContext& net, const EngineState& state, const std::string& site,
                   SharedReferenceCheck& references) {
  return references.BothAnswer(net, state) && SiteStaysSilent(net, state, site);
}

bool SharedReferenceCheck::BothAnswer(const NetContext& net, const EngineState& state) {
  // Other reference hosts (a settings change) are asked afresh.
  const std::string hosts = net.referenceHost1 + '\n' + net.referenceHost2;
  std::unique_lock lock(m_mutex);
  // The asking side ends early on a stop, so the wait does too.
  m_done.wait(lock, [this] { return !m_asking; });
  if (state.stopRequested) return false;
  if (m_known && m_hosts == hosts && net.clock->SteadyMs() - m_askedAtMs < kReferenceAnswerKeptMs)
    return m_answer;
  m_asking = true;
  lock.unlock();
  const int64_t askedAt = net.clock->SteadyMs();
  const bool answer = ReferenceHostsAnswer(net, state);
  lock.lock();
  m_asking = false;
  if (!state.stopRequested) {
    m_known = true;
    m_answer = answer;
    m_askedAtMs = askedAt;
    m_hosts = hosts;
  }
  lock.unlock();
  m_done.notify_all();
  return answer && !state.stopRequested;
}

}  // namespace rs
