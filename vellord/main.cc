#include "vellord/startup.h"

int main(int argc, char** argv) { return vellord::runVellord(argc, argv); }
