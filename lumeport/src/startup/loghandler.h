#ifndef LOGHANDLER_H
#define LOGHANDLER_H

#include <QtGlobal>

// The server's Qt message handler: echo to stderr, filter, write to the ring log.
void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg);

// Whether the handler would echo or write a trace line of this level and tag
// under the current switches (a TraceStream filter: other lines are not built).
bool logHandlerKeeps(QtMsgType type, int tag);

#endif
