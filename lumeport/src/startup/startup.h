#ifndef STARTUP_H
#define STARTUP_H

#include <QStringList>

// Process-wide switches, set once by qMain before any other thread exists.
extern bool debugMode;    // "-d": log every level
extern bool flushSockets; // "-f": flush after every send to a phone
extern bool logWarnings;  // cleared by "-w"

// Sets the switches from the arguments that follow the program's own path.
void readSwitches(const QStringList &arguments);

int qMain(int argc, char *argv[]);

#endif
