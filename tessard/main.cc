/*
 * Entry point: passes the arguments to runTessard and returns its exit code.
 */
#include "tessard/startup.h"

int main(int argc, char** argv) { return tessard::runTessard(argc, argv); }
