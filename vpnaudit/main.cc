/*
 * Entry point: passes the command line unchanged to vpnaudit::runVpnaudit.
 */
#include "vpnaudit/startup.h"

int main(int argc, char** argv) { vpnaudit::runVpnaudit(argc, argv); }
