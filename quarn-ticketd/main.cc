#include "quarn-ticketd/startup.h"

int main(int argc, char** argv) { return quarn_ticketd::runTicketd(argc, argv); }
