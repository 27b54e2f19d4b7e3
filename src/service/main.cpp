/*
 * Program entry point: hands the command line to ServiceMain and exits with the status it returns.
 */
#include "DaemonPosix.h"

int main(int argc, char** argv) {
    return Kelvara::ServiceMain(argc, argv);
}
