// "quorvel corrections [--out FILE]": exports the user's verdict corrections from the current profile's
// database, one compact JSON object a line, to the file or to standard output.
#pragma once

#include <span>
#include <string>

#include "base/error.h"

namespace quorvel::main {

// Given the arguments after "corrections". On success "exported {n} correction(s)" goes to standard error;
// a failure is returned for the entry to print (exit status 1).
base::Status run_corrections_command(std::span<const std::string> args);

}  // namespace quorvel::main
