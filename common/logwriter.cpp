#include "logwriter.h"

#include "programdir.h"
#include "text8bit.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

quint64 logFileCurrentPos = 0;
QMutex logMutex;

namespace {
QString currentLogName = QStringLiteral("lumeport.log");
}

void setLogFileName(const QString &name)
{
    QMutexLocker lock(&logMutex);
    currentLogName = name;
}

QString logFileName()
{
    QMutexLocker lock(&logMutex);
    return currentLogName;
}

QString logTimeStamped(const QString &message)
{
    return QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yy hh:mm:ss:zzz\t")) + message;
}

void writeLogLine(const QString &line)
{
    QByteArray bytes = to8Bit(line);
    bytes += "\r\n";

    QMutexLocker lock(&logMutex);
    const QString path = programFile(currentLogName);
    const bool existed = QFileInfo::exists(path);
    if (!existed || logFileCurrentPos > quint64(LogRingLimit))
        logFileCurrentPos = 0;

    // Read-write without truncation, so a positioned write overwrites in place.
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite)) {
        std::fprintf(stderr, "%s\n", to8Bit(file.errorString()).constData());
        return;
    }

    bool ok;
    if (!existed || file.size() <= LogRingLimit) {
        ok = file.seek(file.size()) && file.write(bytes) == bytes.size();
    } else {
        if (!file.seek(qint64(logFileCurrentPos))) {
            logFileCurrentPos = 0;
            file.seek(0);
        }
        const qint64 written = file.write(bytes);
        if (written > 0)
            logFileCurrentPos += quint64(written);
        ok = written == bytes.size();
    }
    if (!file.flush())
        ok = false;
    if (!ok)
        std::fprintf(stderr, "Error of saving the log file  %s\n", to8Bit(currentLogName).constData());
    file.close();
}
