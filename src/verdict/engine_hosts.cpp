#include "verdict/engine_hosts.h"

#include "base/json.h"

namespace quorvel::verdict {

std::string engine_hosts_json() {
  base::ordered_json j;
  j["google"] = kGoogleName;
  j["bing"] = kBingDomain;
  j["duckduckgo"] = kDuckDuckGoDomain;
  j["ddgSubdomains"] = kDuckDuckGoSubdomains;
  j["adHosts"] = {kGoogleAdServices, kDoubleClick};
  j["copilot"] = kCopilotHost;
  j["bingChatPath"] = kBingChatPath;
  j["duckAi"] = kDuckAiHost;
  j["imageGenerators"] = kAiImageGeneratorHosts;
  return base::dump_compact(j);
}

std::string with_engine_hosts(std::string_view script) {
  constexpr std::string_view kPlaceholder = "/*@ENGINES@*/";
  std::string out(script);
  for (auto at = out.find(kPlaceholder); at != std::string::npos; at = out.find(kPlaceholder, at)) {
    std::string hosts = engine_hosts_json();
    out.replace(at, kPlaceholder.size(), hosts);
    at += hosts.size();
  }
  return out;
}

}  // namespace quorvel::verdict
