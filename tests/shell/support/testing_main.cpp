// quorvel-testing: the product's entry with the browser test hook registered first.
#include "main/app_main.h"
#include "main/commands.h"
#include "browser_test_hook.h"

int main(int argc, char** argv) {
  quorvel::shell::browser_testing::register_browser_test_hook();
  return quorvel::main::app_main(argc, argv, quorvel::main::commands());
}
