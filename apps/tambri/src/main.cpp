/*
 * Hands the command line to Entry::main and returns its exit code.
 */
#include "shell/entry.h"

int main(int argc, char** argv) { return tambri::Entry::main(argc, argv); }
