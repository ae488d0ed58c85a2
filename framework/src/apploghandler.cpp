#include "apploghandler.h"

#include "appprogram.h"
#include "logwriter.h"
#include "standarderror.h"

#include <QString>

bool debugMode = false;
bool logWarnings = true;

void logMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &msg)
{
    const bool debugLevel = type == QtDebugMsg || type == QtInfoMsg;
    if (debugLevel && appProgram().dropReaderTraces && msg.startsWith(QLatin1String("[ 101 ]")))
        return;

    const char *tag = "Debug: ";
    switch (type) {
    case QtDebugMsg: tag = "Debug: "; break;
    case QtInfoMsg: tag = "Info: "; break;
    case QtWarningMsg: tag = "Warning: "; break;
    case QtCriticalMsg: tag = "Critical: "; break;
    case QtFatalMsg: tag = "Fatal: "; break;
    }
    // A fatal message after every line echoed before, and kept past the bound.
    if (type == QtFatalMsg)
        echoLastToStandardError(tag, msg);
    else
        echoToStandardError(tag, msg);

    const bool write = debugMode || (logWarnings && !debugLevel);
    if (write) {
        QString level;
        switch (type) {
        case QtDebugMsg:
        case QtInfoMsg: level = QStringLiteral("Debug:\t"); break;
        case QtWarningMsg: level = QStringLiteral("Warning:\t"); break;
        case QtCriticalMsg: level = QStringLiteral("Critical:\t"); break;
        case QtFatalMsg: level = QStringLiteral("Fatal:\t"); break;
        }
        // The window's thread draws every phone's screen: it never waits
        // for the disk. The last line of a program that ends comes after
        // every line queued before it.
        if (type == QtFatalMsg)
            queueLastLogLine(level + logTimeStamped(msg));
        else
            queueLogLine(level + logTimeStamped(msg));
    }
    if (type == QtFatalMsg)
        abortWithLinesWritten();
}
