#ifndef QUITSIGNALS_H
#define QUITSIGNALS_H

// Makes SIGINT and SIGTERM end the event loop the way a quit from the menu does.
void installQuitSignals();

#endif
