#ifndef APPLOGHANDLER_H
#define APPLOGHANDLER_H

#include <QtGlobal>

extern bool debugMode;   // "-d": every level goes to the log file
extern bool logWarnings; // cleared by "-w"

// The applications' Qt message handler: echo on stderr, filter, log line.
void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg);

#endif
