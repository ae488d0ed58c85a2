/*
 * Serves canned pages to a test from tables that the test fills. Bytes gather per socket until the
 * blank line ending the request head; the path then picks body, type and whether the answer is
 * withheld or cut. Tables are read at each request, so they may change between loads.
 */
#ifndef MINIHTTPSERVER_H
#define MINIHTTPSERVER_H

#include <QHash>
#include <QList>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>

// A loopback web server: one page per path, HTTP/1.0, closed after each answer.
class MiniHttpServer : public QTcpServer
{
    Q_OBJECT

public:
    QHash<QByteArray, QByteArray> pages;
    QSet<QByteArray> stalled; // paths that are never answered
    QSet<QByteArray> halted;  // paths whose answer stops after half its body
    QHash<QByteArray, QByteArray> types; // content type per path; text/html when none
    // Targets in order of arrival, query included: "/d.xgs?a=1" is logged whole but looks up
    // "/d.xgs".
    QList<QByteArray> requested;

    MiniHttpServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    QByteArray &buf = m_buffers[s];
                    buf += s->readAll();
                    if (!buf.contains("\r\n\r\n"))
                        return;
                    const QByteArray path = buf.split(' ').value(1).split('?').value(0);
                    requested.append(buf.split(' ').value(1));
                    // Ends the life of the reference buf, so path and target are taken first.
                    m_buffers.remove(s);
                    if (stalled.contains(path))
                        return;
                    const bool found = pages.contains(path);
                    const QByteArray body = found ? pages.value(path) : QByteArray("<html>missing</html>");
                    s->write((found ? "HTTP/1.0 200 OK\r\n" : "HTTP/1.0 404 Not Found\r\n")
                             + QByteArray("Content-Type: ") + types.value(path, "text/html")
                             + "\r\nContent-Length: " + QByteArray::number(body.size())
                             + "\r\nConnection: close\r\n\r\n");
                    // Content-Length gave the full size and the socket stays open, so the client
                    // keeps waiting for the rest.
                    if (halted.contains(path)) {
                        s->write(body.left(body.size() / 2));
                        return;
                    }
                    s->write(body);
                    // Closes only once the pending bytes are written.
                    s->disconnectFromHost();
                });
                connect(s, &QTcpSocket::disconnected, this, [this, s] {
                    m_buffers.remove(s);
                    s->deleteLater();
                });
            }
        });
    }
    QString url(const char *path) const
    {
        // The port is 0 until listen() has succeeded.
        return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(QLatin1String(path));
    }

private:
    QHash<QTcpSocket *, QByteArray> m_buffers;
};

#endif
