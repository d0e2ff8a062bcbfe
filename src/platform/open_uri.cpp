/*
 * Launches the handler through GIO and copies the error's text into the returned status before
 * freeing the GError; without a message it says "unknown error".
 */
#include "platform/open_uri.h"

#include <gio/gio.h>

namespace quorvel::platform {

base::Status open_uri_with_default_handler(const std::string& uri) {
  GError* error = nullptr;
  gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
  if (ok) return {};
  base::Error out(error != nullptr && error->message != nullptr ? error->message : "unknown error");
  if (error != nullptr) g_error_free(error);
  return std::unexpected(std::move(out));
}

}  // namespace quorvel::platform
