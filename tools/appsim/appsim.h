#ifndef APPSIM_H
#define APPSIM_H

#include "qmsgheader.h"

#include <QByteArray>
#include <QObject>
#include <QTcpSocket>

Q_DECLARE_METATYPE(QMsgMessage)

// A test application: connects to the server's applications port, registers
// under a name, reports every message it receives and sends frames, phone
// commands and session closures. Used by the appsim program, the tests and
// the benchmark.
class AppSim : public QObject
{
    Q_OBJECT
public:
    explicit AppSim(QObject *parent = nullptr);

    void connectToServer(const QString &host, quint16 port, const QByteArray &name);
    // Registers again on the open connection (the server closes it).
    void sendRegistration(const QByteArray &name);
    void disconnectFromServer();
    bool isConnected() const;
    QTcpSocket *socket() { return &m_socket; }

    int appId() const { return m_appId; }
    // Most recent screen session and its control session, as announced.
    QByteArray lastSession() const { return m_lastSession; }
    QByteArray lastControlSession() const { return m_lastControl; }

    // Frames: x and y of the picture's top-left corner, then the PNG.
    void sendFrame(const QByteArray &sessionId, qint32 x, qint32 y, const QByteArray &png);
    bool sendFrameFile(const QByteArray &sessionId, qint32 x, qint32 y, const QString &pngFile);
    void closeSession(const QByteArray &sessionId);

    // Channel 0 commands to a phone's control session.
    void sendCommand(quint16 code, const QByteArray &controlSessionId, const QByteArray &payload = QByteArray());
    void dial(const QByteArray &controlSessionId, const QByteArray &number);
    void speaker(const QByteArray &controlSessionId, bool open, bool priority = false);
    void microphone(const QByteArray &controlSessionId, bool open, bool priority = false);
    void setAudio(const QByteArray &controlSessionId, const QByteArray &parameters);
    void softKeys(const QByteArray &controlSessionId, const QByteArray &left, const QByteArray &right);
    void stickyTimer(const QByteArray &controlSessionId, int seconds);
    void acceptCookies(const QByteArray &controlSessionId);
    void activate(const QByteArray &controlSessionId, bool active = true);

    // An application that stops reading: what the server sends waits in its
    // socket until reading resumes.
    void setReading(bool on);

    // Any bytes, for protocol tests.
    void sendRaw(const QByteArray &bytes);

    // One line describing a received message, as the program prints it.
    static QString describe(const QMsgMessage &message);

signals:
    void connected();
    void disconnected();
    void registered(int appId);
    void keepAliveReceived();
    void sessionStarted(const QByteArray &sessionId, int model);
    void controlSessionLinked(const QByteArray &sessionId, const QByteArray &controlSessionId);
    void sessionClosed(const QByteArray &sessionId);
    // Records as they travelled, after the session id.
    void keyEvent(const QByteArray &sessionId, const QByteArray &record);
    void pointerEvent(const QByteArray &sessionId, const QByteArray &record);
    void statusReceived(const QByteArray &controlSessionId, const QByteArray &record);
    void cookieReceived(const QByteArray &controlSessionId, const QByteArray &record);
    // Every message, after the specific signal.
    void messageReceived(const QMsgMessage &message);

private slots:
    void onConnected();
    void onReadyRead();

private:
    QTcpSocket m_socket;
    QMsgReader m_reader;
    QByteArray m_name;
    int m_appId = 0;
    bool m_reading = true;
    QByteArray m_lastSession;
    QByteArray m_lastControl;
};

#endif
