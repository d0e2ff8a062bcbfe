#include "library/history_url.h"

#include <array>

#include "base/strings.h"
#include "chrome/sensitive.h"
#include "url/percent_encoding.h"

namespace quorvel::library {

namespace {

constexpr std::array<std::string_view, 5> kSecretNames = {"passwd", "password", "id_token", "access_token",
                                                          "refresh_token"};

// A form name: '+' is a space, then percent-decoded. Only ASCII names are compared, so bytes that are not
// valid UTF-8 can stay as they are.
std::string form_name(std::string_view raw) {
  std::string spaced(raw);
  for (char& c : spaced) {
    if (c == '+') c = ' ';
  }
  return base::ascii_lower(url::percent_decode(spaced));
}

}  // namespace

bool query_has_secret_params(const url::Url& url) {
  auto query = url.query();
  if (!query) return false;
  bool code = false;
  bool state = false;
  std::string_view rest = *query;
  while (true) {
    auto amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    if (!piece.empty()) {
      std::string name = form_name(piece.substr(0, piece.find('=')));
      for (auto secret : kSecretNames) {
        if (name == secret) return true;
      }
      code = code || name == "code";
      state = state || name == "state";
      if (code && state) return true;
    }
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return false;
}

std::optional<HistoryUrl> normalize_history_url(std::string_view address) {
  if (address.size() > kMaxHistoryUrlBytes) return std::nullopt;
  auto parsed = url::Url::parse(address);
  if (!parsed) return std::nullopt;
  if (parsed->scheme() != "http" && parsed->scheme() != "https") return std::nullopt;
  if (!parsed->has_host()) return std::nullopt;

  std::string_view host = parsed->host_serialized();
  while (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty()) return std::nullopt;
  std::string lower_host = base::ascii_lower(host);
  if (chrome::is_sensitive_host(lower_host)) return std::nullopt;
  if (query_has_secret_params(*parsed)) return std::nullopt;

  // Rebuilt without user name, password and fragment, with the normalised host; parsing it again checks
  // that the parser takes the changed host as it took the original. An address that is already in that
  // form (most are) has nothing changed to check.
  std::string rebuilt;
  rebuilt.reserve(parsed->href().size());
  rebuilt.append(parsed->scheme()).append("://").append(lower_host);
  if (auto port = parsed->port_number()) rebuilt.append(":").append(std::to_string(*port));
  rebuilt.append(parsed->path_view());
  if (auto query = parsed->query()) rebuilt.append("?").append(*query);
  if (rebuilt == parsed->href() && parsed->host_serialized() == lower_host) {
    if (rebuilt.size() > kMaxHistoryUrlBytes) return std::nullopt;
    return HistoryUrl{std::move(rebuilt), std::move(lower_host)};
  }
  auto final_url = url::Url::parse(rebuilt);
  if (!final_url || final_url->host_serialized() != lower_host) return std::nullopt;
  if (final_url->href().size() > kMaxHistoryUrlBytes) return std::nullopt;
  return HistoryUrl{final_url->href(), lower_host};
}

}  // namespace quorvel::library
