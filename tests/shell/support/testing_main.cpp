// quorvel-testing: the product's entry with the browser test hook registered first.
#include "app/app_main.h"
#include "app/commands.h"
#include "browser_test_hook.h"

int main(int argc, char** argv) {
  quorvel::shell::browser_testing::register_browser_test_hook();
  return quorvel::app::app_main(argc, argv, quorvel::app::commands());
}
