/*
 * Hands the command line to app::run, whose return value becomes the exit status.
 */
#include "lib.hpp"

int main(int argc, char** argv) { return app::run(argc, argv); }
