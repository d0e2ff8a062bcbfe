// The process entry: reads the command line and runs a sub-command or the browser.
#pragma once

namespace quorvel::app {

// Returns the process exit status.
int app_main(int argc, char** argv);

}  // namespace quorvel::app
