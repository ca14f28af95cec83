#include "mqgauge/gauge.h"

int main(int argc, char** argv) { mqgauge::runMqgauge(argc, argv); }
