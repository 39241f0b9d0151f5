/*
 * Hands the process arguments on and returns the resulting status unchanged.
 */
#include "entry.hpp"

int main(int argc, char** argv) { return tamsork::cli::tamsork_cli_main(argc, argv); }
