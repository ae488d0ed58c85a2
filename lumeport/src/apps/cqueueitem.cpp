/*
 * Builds, copies and takes apart messages whose body starts with the recipient's session id.
 */
#include "cqueueitem.h"

#include "text8bit.h"

CQueueItem::CQueueItem(QObject *parent)
    : QObject(parent)
{
}

// QObject cannot be copied, so the copy gets a new base without a parent and takes over just
// header and body.
CQueueItem::CQueueItem(const CQueueItem &other)
    : QObject(nullptr)
    , header(other.header)
    , body(other.body)
{
}

CQueueItem &CQueueItem::operator=(const CQueueItem &other)
{
    if (this != &other) {
        header = other.header;
        body = other.body;
    }
    return *this;
}

CQueueItem::~CQueueItem() = default;

void CQueueItem::clear()
{
    header = QMSG_HEADER();
    body.clear();
}

QString CQueueItem::recipient() const
{
    // A length of 0, or one that is negative as a signed number, names nobody.
    if (qint32(header.SessionLength) <= 0)
        return QString();
    return from8Bit(QMsg::sessionIdOf(header, body));
}

QByteArray CQueueItem::payload() const
{
    if (qint32(header.SessionLength) <= 0)
        return body;
    return QMsg::payloadOf(header, body);
}

// Both lengths come from the encoded bytes, not from the QString. An 8-byte id with a 20-byte
// payload gives SessionLength 8 and msgLength 28, so recipient() and payload() can split the body
// again.
CQueueItem CQueueItem::make(const QString &sessionId, quint8 channel, quint16 msg, const QByteArray &payload,
                            quint32 appID, quint8 setType)
{
    CQueueItem item;
    const QByteArray id = to8Bit(sessionId);
    item.body = id + payload;
    item.header.msgLength = quint32(item.body.size());
    item.header.SessionLength = quint32(id.size());
    item.header.Channel = channel;
    item.header.Msg = msg;
    item.header.appID = appID;
    item.header.setType = setType;
    return item;
}
