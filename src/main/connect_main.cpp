// quorvel-connect: the connect command in a process of its own; the command line (main.cpp) hands over to it.
#include "main/app_main.h"
#include "main/commands.h"

int main(int argc, char** argv) { return quorvel::main::app_main(argc, argv, quorvel::main::connect_commands()); }
