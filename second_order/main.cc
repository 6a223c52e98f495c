/*
 * Hands the command line to RunMain, whose result becomes the exit status.
 */
#include "common/flow.h"

int main(int argc, char** argv) { return RunMain(argc, argv); }
