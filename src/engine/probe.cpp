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

bool ConfirmOutage(const NetContext& net, const EngineState& state, const std::string& site) {
  if (state.stopRequested) return false;
  if (!ProbeHost(net, net.referenceHost1)) return false;
  if (state.stopRequested) return false;
  if (!ProbeHost(net, net.referenceHost2)) return false;
  if (state.stopRequested) return false;
  const bool silent = !ProbeHost(net, site);
  // A probe that a stop cut short says nothing about the site.
  return silent && !state.stopRequested;
}

}  // namespace rs
