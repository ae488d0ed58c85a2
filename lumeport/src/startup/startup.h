#ifndef STARTUP_H
#define STARTUP_H

#include <QStringList>

#include <memory>

// Process-wide switches, set once by qMain before any other thread exists.
extern bool debugMode;    // "-d": log every level
extern bool flushSockets; // "-f": flush after every send to a phone
extern bool logWarnings;  // cleared by "-w"

// Sets the switches from the arguments that follow the program's own path.
void readSwitches(const QStringList &arguments);

class QApplication;

// The application, with GLib's event dispatcher on the main thread (unless
// QT_NO_GLIB is set); the environment is left unchanged.
std::unique_ptr<QApplication> createApplication(int &argc, char **argv);

// The records the phones' threads hand to the main thread in queued signals.
void registerSignalTypes();

int qMain(int argc, char *argv[]);

#endif
