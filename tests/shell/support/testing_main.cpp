// quorvel-testing: the browser executable's entry with the browser test hook registered first. It runs
// the browser in its own process (nothing is handed over).
#include "browser_test_hook.h"
#include "main/app_main.h"
#include "main/browser_commands.h"

int main(int argc, char** argv) {
  quorvel::shell::browser_testing::register_browser_test_hook();
  return quorvel::main::app_main(argc, argv, quorvel::main::browser_commands());
}
