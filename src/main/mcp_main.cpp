// quorvel-mcp: the MCP server in a process of its own; the command line (main.cpp) hands "mcp" over to it.
#include "main/app_main.h"
#include "main/commands.h"

int main(int argc, char** argv) { return quorvel::main::app_main(argc, argv, quorvel::main::mcp_commands()); }
