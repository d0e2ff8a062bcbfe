/*
 * Passes the command line and the result of commands() to app_main.
 */
#include "app/app_main.h"

int main(int argc, char** argv) { return quorvel::app::app_main(argc, argv, quorvel::app::commands()); }
