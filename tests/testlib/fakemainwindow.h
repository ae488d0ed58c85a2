#ifndef FAKEMAINWINDOW_H
#define FAKEMAINWINDOW_H

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QVector>
#include <QWidget>

#include "qmsgheader.h"
#include "records.h"

// Stands in for an application's main window in tests of its session
// widgets: the broadcast signals the sessions listen to, and a sender that
// records what they hand it.
class FakeMainWindow : public QWidget
{
    Q_OBJECT

public:
    struct Sent
    {
        QMSG_HEADER header;
        QByteArray body;
    };
    QVector<Sent> sent;

    // The sessions go first, while the window they talk to is still whole,
    // as in the real main window.
    ~FakeMainWindow() override
    {
        emit sgn_sessionsEnding();
        qDeleteAll(findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly));
    }

    // What was handed over for one channel and message code, in order.
    QVector<Sent> messages(int channel, int msg) const
    {
        QVector<Sent> out;
        for (const Sent &s : sent)
            if (s.header.Channel == channel && s.header.Msg == msg)
                out.append(s);
        return out;
    }

    // The picture a screen frame carries, after the session id and the position.
    static QImage frameImage(const Sent &frame)
    {
        QImage image;
        image.loadFromData(frame.body.mid(int(frame.header.SessionLength) + 8), "PNG");
        return image.convertToFormat(QImage::Format_RGB32);
    }

signals:
    void sgn_rfbPointerEvent(const int appID, const QString &sessionId, const POINTEREVENT &event);
    void sgn_rfbKeyEvent(const int appID, const QString &sessionId, const KEYEVENT &event);
    void sgn_rfbFBUpdate(const int appID, const QString &sessionId, const FRAMEBUFFER_UPDATE_REQUEST &request);
    void sgn_rfbClientCutText(const int appID, const QString &sessionId, const QString &text);
    void sgn_rfbSetCookie(const int appID, const QString &ctrlSessionId, QString &name, QString &value);
    void sgn_deleteSession(const int appID, const QString &sessionId);
    void sgn_ctrlSessionId(const int appID, const QString &sessionId, const QString &ctrlSessionId);
    void sgn_sessionsEnding();

public slots:
    void slt_sendMsg(QMSG_HEADER &header, QByteArray &body) { sent.append({header, body}); }
};

#endif
