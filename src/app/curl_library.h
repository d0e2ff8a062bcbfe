// libcurl, opened the first time an HTTP client is made rather than when the process starts. libcurl and
// the thirty-odd libraries it needs (TLS, Kerberos, LDAP, SSH, ...) take most of a short-lived process's
// start-up to map and relocate; `quorvel mcp` answers its client's first messages without any of them.
#pragma once

#include <curl/curl.h>

#include "base/error.h"

namespace quorvel::app {

// The entry points the HTTP client calls, resolved from the one libcurl of the process.
struct CurlLibrary {
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_share_init) share_init = nullptr;
  decltype(&::curl_share_setopt) share_setopt = nullptr;
  decltype(&::curl_share_cleanup) share_cleanup = nullptr;
};

// libcurl, opened and globally initialised once per process; an error when it cannot be loaded.
base::Result<const CurlLibrary*> curl_library();

}  // namespace quorvel::app
