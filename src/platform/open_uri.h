// Opens an address with the desktop's default handler for its scheme (GIO's default application for the
// URI). Blocks until the handler has been started, not until it is done.
#pragma once

#include <string>

#include "base/error.h"

namespace quorvel::platform {

// The error is GIO's text.
base::Status open_uri_with_default_handler(const std::string& uri);

}  // namespace quorvel::platform
