/*
 * Runs the BID-to-BMP conversion on the arguments that program_arguments() returns.
 */
#include "dotsout_profile.h"
#include "program_arguments.h"

int main(int argc, char** argv) {
    const dots::ProgramArguments arguments = dots::program_arguments(argc, argv);
    dots::run_conversion(arguments.count, arguments.values, dots::kDotsoutProfile);
}
