/*
 * Passes the command line unchanged to the shared converter with the BMP-to-BID profile.
 */
#include "dotsin_profile.h"

int main(int argc, char** argv) {
    dots::run_conversion(argc, argv, dots::kDotsinProfile);
}
