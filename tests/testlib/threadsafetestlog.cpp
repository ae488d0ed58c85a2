#include "threadsafetestlog.h"

#include <QCoreApplication>
#include <QThread>

#include <unistd.h>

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
    const QByteArray line = qFormatLogMessage(type, context, message).toLocal8Bit() + '\n';
    qint64 done = 0;
    while (done < line.size()) {
        const ssize_t k = ::write(STDERR_FILENO, line.constData() + done, size_t(line.size() - done));
        if (k <= 0)
            break;
        done += k;
    }
}
} // namespace

void useThreadSafeTestLog()
{
    if (installed)
        return;
    installed = true;
    testLog = qInstallMessageHandler(route);
}
