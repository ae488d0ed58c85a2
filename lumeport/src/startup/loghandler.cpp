#include "loghandler.h"

#include "logwriter.h"
#include "standarderror.h"
#include "startup.h"

#include <QString>

namespace {
// The tag of a trace line, read from its start "[ tag ]"; -1 for a message
// that does not begin that way (a tag later in the text does not count).
int leadingTag(const QString &msg)
{
    if (!msg.startsWith(QLatin1String("[ ")))
        return -1;
    int tag = 0;
    int i = 2;
    for (; i < msg.size() && i < 11 && msg.at(i) >= QLatin1Char('0') && msg.at(i) <= QLatin1Char('9'); ++i)
        tag = tag * 10 + (msg.at(i).unicode() - '0');
    if (i == 2 || (i > 3 && msg.at(2) == QLatin1Char('0')) || !msg.midRef(i).startsWith(QLatin1String(" ]")))
        return -1;
    return tag;
}

bool startsWithTag(const QString &msg, int first, int last)
{
    const int tag = leadingTag(msg);
    return tag >= first && tag <= last;
}
}

bool logHandlerKeeps(QtMsgType type, int tag)
{
    // Without "-d" a debug line is only echoed: a phone's connection traces a
    // dozen and more, which cost a fifth of a storm's time to build and write
    // to a null device.
    if (type == QtDebugMsg && !debugMode && standardErrorDiscarded())
        return false;
    if (type != QtDebugMsg || tag < 50 || tag > 53)
        return true;
    // 50 to 52 are neither echoed nor written; 53 is written with "-d" only.
    return tag == 53 && debugMode;
}

void logMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    switch (type) {
    case QtDebugMsg:
        if (!startsWithTag(msg, 50, 53))
            echoToStandardError("Debug: ", msg);
        break;
    case QtInfoMsg:
        echoToStandardError("Info: ", msg);
        break;
    case QtWarningMsg:
        echoToStandardError("Warning: ", msg);
        break;
    case QtCriticalMsg:
        echoToStandardError("Critical: ", msg);
        break;
    case QtFatalMsg:
        // After every line echoed before, and kept past the bound.
        echoLastToStandardError("Fatal: ", msg);
        break;
    }

    if (debugMode || logWarnings) {
        // The time stamp only for a line that is written: reading the local
        // time costs more than the rest of a discarded message.
        switch (type) {
        case QtDebugMsg:
        case QtInfoMsg:
            if (debugMode && !startsWithTag(msg, 50, 52))
                queueLogLine(QStringLiteral("Debug:\t") + logTimeStamped(msg));
            break;
        case QtWarningMsg:
            queueLogLine(QStringLiteral("Warning:\t") + logTimeStamped(msg));
            break;
        case QtCriticalMsg:
            queueLogLine(QStringLiteral("Critical:\t") + logTimeStamped(msg));
            break;
        case QtFatalMsg:
            // Written whatever thread ends the program, after the lines
            // queued before it and last.
            queueLastLogLine(QStringLiteral("Fatal:\t") + logTimeStamped(msg));
            break;
        }
    }
    if (type == QtFatalMsg)
        abortWithLinesWritten();
}
