#include "app/app_main.h"

#include <cstdio>
#include <cstring>

namespace quorvel::app {

int app_main(int argc, char** argv) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 ||
                    std::strcmp(argv[1], "help") == 0)) {
    std::fputs("Usage: quorvel [--profile NAME] [URL]\n", stdout);
    return 0;
  }
  std::fputs("error: the browser is not available yet\n", stderr);
  return 1;
}

}  // namespace quorvel::app
