/*
 * Runs the command line's own table and exits with app_main's status.
 */
#include "main/app_main.h"

int main(int argc, char** argv) { return quorvel::main::app_main(argc, argv, quorvel::main::commands()); }
