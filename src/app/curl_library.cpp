#include "app/curl_library.h"

#include <dlfcn.h>

#include <string>

namespace quorvel::app {
namespace {

// libcurl's ABI name, unchanged since 2006.
constexpr const char* kCurlSoname = "libcurl.so.4";

base::Result<CurlLibrary> open_curl() {
  void* handle = ::dlopen(kCurlSoname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    return base::fail(base::Error("loading libcurl", {why ? why : kCurlSoname}));
  }
  // The handle stays open for the life of the process.
  CurlLibrary lib;
  std::string missing;
  auto resolve = [&](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(::dlsym(handle, name));
    if (slot == nullptr && missing.empty()) missing = name;
  };
  resolve(lib.easy_init, "curl_easy_init");
  resolve(lib.easy_setopt, "curl_easy_setopt");
  resolve(lib.easy_perform, "curl_easy_perform");
  resolve(lib.easy_getinfo, "curl_easy_getinfo");
  resolve(lib.easy_cleanup, "curl_easy_cleanup");
  resolve(lib.easy_strerror, "curl_easy_strerror");
  resolve(lib.slist_append, "curl_slist_append");
  resolve(lib.slist_free_all, "curl_slist_free_all");
  resolve(lib.share_init, "curl_share_init");
  resolve(lib.share_setopt, "curl_share_setopt");
  resolve(lib.share_cleanup, "curl_share_cleanup");
  auto global_init = reinterpret_cast<decltype(&::curl_global_init)>(::dlsym(handle, "curl_global_init"));
  if (global_init == nullptr && missing.empty()) missing = "curl_global_init";
  if (!missing.empty()) return base::fail(base::Error("loading libcurl", {missing + " is missing"}));
  if (CURLcode rc = global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
    return base::fail(base::Error("starting libcurl", {lib.easy_strerror(rc)}));
  return lib;
}

}  // namespace

base::Result<const CurlLibrary*> curl_library() {
  static const base::Result<CurlLibrary> opened = open_curl();
  if (!opened) return std::unexpected(opened.error());
  return &*opened;
}

}  // namespace quorvel::app
