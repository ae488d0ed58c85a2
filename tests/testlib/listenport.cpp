/*
 * Tries random ports below the outgoing range by binding them, and otherwise lets the system
 * choose.
 */
#include "listenport.h"

#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>

namespace {
// The first port of the kernel's range for outgoing connections.
int outgoingPortsStart()
{
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (!range.open(QIODevice::ReadOnly))
        return 32768;
    bool ok = false;
    // The file holds two numbers parted by white space: "32768 60999" gives 32768.
    const int first = QString::fromLatin1(range.readAll()).simplified().section(QLatin1Char(' '), 0, 0).toInt(&ok);
    return ok ? first : 32768;
}

bool freeOnEveryAddress(int port)
{
    // The probe closes on return, which frees the port again.
    QTcpServer probe;
    return probe.listen(QHostAddress::AnyIPv4, quint16(port));
}
}

int pickListenPort()
{
    const int end = outgoingPortsStart();
    const int start = 10000;
    if (end - start >= 1000) {
        for (int attempt = 0; attempt < 200; ++attempt) {
            const int port = QRandomGenerator::global()->bounded(start, end);
            if (freeOnEveryAddress(port))
                return port;
        }
    }
    // Reached when the range is under 1000 ports or 200 picks were taken.
    QTcpServer probe;
    probe.listen(QHostAddress::AnyIPv4, 0);
    return probe.serverPort();
}
