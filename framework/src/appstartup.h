#ifndef APPSTARTUP_H
#define APPSTARTUP_H

#include <QStringList>

struct AppProgram;

// Sets debugMode/logWarnings from the arguments after the program path.
void readSwitches(const QStringList &arguments);

// Runs an application: configuration, settings store and log position,
// switches, message handler, database, main window, event loop. Returns 1
// when the database cannot be opened, else the event loop's result.
int qMain(int argc, char *argv[], const AppProgram &program);

#endif
