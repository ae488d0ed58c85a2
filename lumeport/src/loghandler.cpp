/*
 * Prefixes each Qt message with its severity for stderr and, when debugMode or logWarnings is set,
 * passes a time-stamped copy to writeLogLine. Debug messages are thinned by their leading tag,
 * with a different range for each destination.
 */
#include "loghandler.h"

#include "logwriter.h"
#include "startup.h"
#include "text8bit.h"

#include <QString>

#include <cstdio>
#include <cstdlib>

namespace {
// The space and bracket after the number are part of the match, so tag 5 does not catch a message
// beginning with "[ 50 ]".
bool startsWithTag(const QString &msg, int first, int last)
{
    for (int tag = first; tag <= last; ++tag) {
        if (msg.startsWith(QStringLiteral("[ %1 ]").arg(tag)))
            return true;
    }
    return false;
}

void echo(const char *level, const QString &msg)
{
    std::fprintf(stderr, "%s%s\n", level, to8Bit(msg).constData());
}
}

void logMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    switch (type) {
    case QtDebugMsg:
        if (!startsWithTag(msg, 50, 53))
            echo("Debug: ", msg);
        break;
    case QtInfoMsg:
        echo("Info: ", msg);
        break;
    case QtWarningMsg:
        echo("Warning: ", msg);
        break;
    case QtCriticalMsg:
        echo("Critical: ", msg);
        break;
    case QtFatalMsg:
        echo("Fatal: ", msg);
        break;
    }

    if (debugMode || logWarnings) {
        const QString text = logTimeStamped(msg);
        switch (type) {
        case QtDebugMsg:
        case QtInfoMsg:
            // The range is one shorter than for stderr: a debug message tagged 53 is not echoed,
            // yet is logged while debugMode is set.
            if (debugMode && !startsWithTag(msg, 50, 52))
                writeLogLine(QStringLiteral("Debug:\t") + text);
            break;
        case QtWarningMsg:
            writeLogLine(QStringLiteral("Warning:\t") + text);
            break;
        case QtCriticalMsg:
            writeLogLine(QStringLiteral("Critical:\t") + text);
            break;
        case QtFatalMsg:
            writeLogLine(QStringLiteral("Fatal:\t") + text);
            break;
        }
    }
    // Must stay last, or the fatal text would not reach the log.
    if (type == QtFatalMsg)
        std::abort();
}
