/*
 * Installs a message handler that gives the application thread's messages to the previous handler
 * and formats the others for standard error.
 */
#include "threadsafetestlog.h"

#include "standarderror.h"

#include <QCoreApplication>
#include <QThread>

namespace {
bool installed = false;
QtMessageHandler testLog = nullptr;

void route(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const QCoreApplication *app = QCoreApplication::instance();
    if (testLog && (!app || QThread::currentThread() == app->thread())) {
        testLog(type, context, message);
        return;
    }
    writeToStandardError(qFormatLogMessage(type, context, message).toLocal8Bit() + '\n');
}
} // namespace

void useThreadSafeTestLog()
{
    // A second install would store route as its own testLog and recurse without end.
    if (installed)
        return;
    installed = true;
    testLog = qInstallMessageHandler(route);
}
