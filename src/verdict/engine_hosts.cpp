#include "verdict/engine_hosts.h"

#include "base/json.h"
#include "base/strings.h"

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
  return base::replace_all(script, "/*@ENGINES@*/", engine_hosts_json());
}

}  // namespace quorvel::verdict
