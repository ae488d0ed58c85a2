/*
 * Builds file paths on one process-wide folder, guarded by a mutex across threads; an empty
 * override falls back to the executable's folder.
 */
#include "programdir.h"

#include <QCoreApplication>
#include <QMutex>

namespace {
QMutex dirMutex;
QString overrideDir;
}

QString programDir()
{
    QMutexLocker lock(&dirMutex);
    if (!overrideDir.isEmpty())
        return overrideDir;
    return QCoreApplication::applicationDirPath();
}

QString programFile(const QString &name)
{
    return programDir() + QLatin1Char('/') + name;
}

void setProgramDir(const QString &dir)
{
    QMutexLocker lock(&dirMutex);
    overrideDir = dir;
}
