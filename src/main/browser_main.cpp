// quorvel-browser: the whole program, browser included; the command line (main.cpp) hands over to it.
#include "main/app_main.h"
#include "main/browser_commands.h"

int main(int argc, char** argv) { return quorvel::main::app_main(argc, argv, quorvel::main::browser_commands()); }
