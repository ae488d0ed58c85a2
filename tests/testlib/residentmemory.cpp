/*
 * Opens the kernel's status text for this process and takes the number from its VmRSS line.
 */
#include "residentmemory.h"

#include <QFile>
#include <QList>

qint64 residentKiB()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}
