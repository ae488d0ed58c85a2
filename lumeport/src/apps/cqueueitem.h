#ifndef CQUEUEITEM_H
#define CQUEUEITEM_H

#include "qmsgheader.h"

#include <QByteArray>
#include <QObject>
#include <QString>

// One application-protocol message for one phone session: the header and a
// body whose first SessionLength bytes name the recipient session. Copied and
// assigned like a value although it is a QObject.
class CQueueItem : public QObject
{
    Q_OBJECT
public:
    explicit CQueueItem(QObject *parent = nullptr);
    CQueueItem(const CQueueItem &other);
    CQueueItem &operator=(const CQueueItem &other);
    ~CQueueItem() override;

    void clear();

    // The session the item is addressed to: the leading SessionLength bytes of
    // the body cut at the first zero byte, as 8-bit text.
    QString recipient() const;
    // The body after the session id.
    QByteArray payload() const;

    // Builds an item for a session with the given codes and payload;
    // msgLength and SessionLength follow the body.
    static CQueueItem make(const QString &sessionId, quint8 channel, quint16 msg,
                           const QByteArray &payload = QByteArray(), quint32 appID = 0, quint8 setType = 0);

    QMSG_HEADER header;
    QByteArray body;
};

#endif
