/*
 * Builds a TCtl for the program directory, runs it on the arguments after the program name and
 * returns its result as the exit code.
 */
#include "Ctl.h"
#include "ProgramDir.h"

int main(int argc, char** argv) {
    return Kelvara::TCtl(Kelvara::ProgramDirectory()).Run(std::vector<std::string>(argv + 1, argv + argc));
}
