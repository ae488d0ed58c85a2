#ifndef PHONESCREENCHANNEL_H
#define PHONESCREENCHANNEL_H

#include "rfbviewerreader.h"

#include <QObject>
#include <QTcpSocket>

// A phone's screen channel for one application: the "APPCONNECT" header,
// the viewer side of RFB 3.3, the decoded picture of the screen, and the
// key, pointer and cut-text events the phone sends.
class PhoneScreenChannel : public QObject
{
    Q_OBJECT
public:
    struct Identity
    {
        QByteArray user;
        QByteArray password;
        QByteArray hwid;
        QByteArray application;
        QByteArray fwvers = "1.0";
        QByteArray ittype = "IP";
    };

    PhoneScreenChannel(const Identity &identity, int model, QObject *parent = nullptr);

    void connectTo(const QString &host, quint16 port);
    void close();

    void sendKey(quint32 key, bool down);
    void pressKey(quint32 key) { sendKey(key, true); sendKey(key, false); }
    void sendPointer(quint8 buttons, quint16 x, quint16 y);
    void sendCutText(const QByteArray &text);
    void sendRaw(const QByteArray &bytes);

    bool saveScreen(const QString &fileName) const;

    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    bool initialised() const { return m_initialised; }
    // Updates decoded and reported so far.
    int updateCount() const { return m_reported; }
    const RfbViewerReader &reader() const { return m_reader; }
    // Read updates without drawing them; before the channel connects.
    void setDrawing(bool on) { m_reader.setDrawing(on); }
    QTcpSocket &socket() { return m_socket; }

signals:
    void report(const QString &line);
    void initialisedChanged();
    void updated();
    void closed();

private slots:
    void slt_connected();
    void slt_readyRead();
    void slt_disconnected();

private:
    Identity m_identity;
    int m_model;
    QTcpSocket m_socket;
    RfbViewerReader m_reader;
    bool m_initialised = false;
    int m_reported = 0;
};

#endif
