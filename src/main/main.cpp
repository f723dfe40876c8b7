/*
 * Turns argv into strings and returns run_main's result as exit code.
 */
#include "main/cli.h"

int main(int argc, char** argv) {
    return tsl::cli::run_main(tsl::cli::Args(argv, argv + argc));
}
