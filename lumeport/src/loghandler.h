#ifndef LOGHANDLER_H
#define LOGHANDLER_H

#include <QtGlobal>

// The server's Qt message handler: echo to stderr, filter, write to the ring log.
void logMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg);

#endif
