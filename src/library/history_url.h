// The one form in which history stores an address. Recording, the import of other browsers' history and
// the shell's title and page-load handlers all store and compare addresses in this form. Pure functions,
// callable from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "url/url.h"

namespace quorvel::library {

inline constexpr std::size_t kMaxHistoryUrlBytes = 2048;

struct HistoryUrl {
  std::string url;
  std::string host;
};

// Only http and https, at most 2048 bytes before and after; host in ASCII lower case without trailing dots;
// fragment, user name and password removed. Nothing for a sign-in host or a query carrying a secret.
std::optional<HistoryUrl> normalize_history_url(std::string_view address);

// The query read as application/x-www-form-urlencoded holds a name (ASCII case-insensitive, after
// percent-decoding) of passwd, password, id_token, access_token or refresh_token, or both a code and a state.
bool query_has_secret_params(const url::Url& url);

}  // namespace quorvel::library
