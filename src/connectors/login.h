// "login NAME": a one-time OAuth sign-in of an HTTP connector through the user's default browser and a
// one-shot loopback callback; the credentials are in the keyring when it succeeds.
#pragma once

#include <span>
#include <string>

#include "base/error.h"
#include "connectors/registry.h"

namespace quorvel::connectors {

base::Status login_connector(const std::string& name, const Connector& connector, std::span<const std::string> approvals);

}  // namespace quorvel::connectors
