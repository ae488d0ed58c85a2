#ifndef PHONECONTROLCHANNEL_H
#define PHONECONTROLCHANNEL_H

#include "controlreader.h"

#include <QHash>
#include <QObject>
#include <QTcpSocket>

// A phone's control channel: the handshake, the application list, status
// answers, cookies, and a report of every command the server sends.
class PhoneControlChannel : public QObject
{
    Q_OBJECT
public:
    struct Identity
    {
        QByteArray user;
        QByteArray password;
        QByteArray hwid;
        QByteArray fwvers = "1.0";
        QByteArray ittype = "IP";
    };

    explicit PhoneControlChannel(const Identity &identity, QObject *parent = nullptr);

    void connectTo(const QString &host, quint16 port);
    void close();

    // Status value the phone reports when asked.
    void setStatusValue(qint32 status) { m_statusValue = status; }
    // From now on the phone answers each command cmd of the server with a
    // status report of this value (a speaker or microphone confirmed or
    // refused); command 11 is the server's status request.
    void setReply(qint32 cmd, qint32 status);

    void sendCookie(const QByteArray &name, const QByteArray &value, bool isPublic = true);
    void sendPrimeDn(const QByteArray &dn) { sendCookie("PrimeDN", dn, true); }
    void sendStatus(qint32 cmdRequested);
    void sendStatus(qint32 cmdRequested, qint32 status);
    void sendRaw(const QByteArray &bytes);

    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    bool listComplete() const { return m_reader.listComplete(); }
    const QList<PhoneApplication> &applications() const { return m_reader.applications(); }
    const ControlReader &reader() const { return m_reader; }
    QList<ControlFrame> frames() const { return m_frames; }
    QTcpSocket &socket() { return m_socket; }

    static QString describe(const ControlFrame &frame);

signals:
    void report(const QString &line);
    void listReceived();
    void frameReceived(const ControlFrame &frame);
    void closed();

private slots:
    void slt_connected();
    void slt_readyRead();
    void slt_disconnected();

private:
    Identity m_identity;
    QTcpSocket m_socket;
    ControlReader m_reader;
    QList<ControlFrame> m_frames;
    qint32 m_statusValue = 1;
    QHash<qint32, qint32> m_replies;
    bool m_listReported = false;
};

#endif
