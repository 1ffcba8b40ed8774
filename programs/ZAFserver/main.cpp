/*
 * Hands the command line to programMain and returns its exit status.
 */
#include "daemon/ProgramEntry.h"

int main(int argc, char** argv) {
    return programMain(argc, argv);
}
