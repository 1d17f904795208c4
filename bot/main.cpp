/*
 * Passes the command line to bot::RunProgram and returns its result.
 */
#include "Program.h"

int main(int argc, char** argv) {
    return bot::RunProgram(argc, argv);
}
