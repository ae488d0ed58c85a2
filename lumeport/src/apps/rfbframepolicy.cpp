#include "rfbframepolicy.h"

#include "byteorder.h"
#include "trace.h"
#include "tracesneverwait.h"

namespace RfbFramePolicy {

QRect frameRect(const CQueueItem &item)
{
    if (item.header.Channel != 1 || item.header.Msg != FRAMEBUFFERUPDATE)
        return QRect();
    // The payload in place: no copy of the PNG for a look at its header.
    const int offset = qint32(item.header.SessionLength) <= 0 ? 0 : int(item.header.SessionLength);
    if (offset >= item.body.size())
        return QRect();
    const QByteArray payload = QByteArray::fromRawData(item.body.constData() + offset, item.body.size() - offset);
    // x, y, then the PNG: 8-byte signature, IHDR length and type, width, height.
    static const QByteArray pngStart("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    if (payload.size() < 8 + 24 || !payload.mid(8, 16).startsWith(pngStart))
        return QRect();
    const qint32 x = qint32(readBE32(payload.constData()));
    const qint32 y = qint32(readBE32(payload.constData() + 4));
    const quint32 w = readBE32(payload.constData() + 8 + 16);
    const quint32 h = readBE32(payload.constData() + 8 + 20);
    if (w == 0 || h == 0 || w > 0x7fff || h > 0x7fff || qAbs(qint64(x)) > 0x7fff || qAbs(qint64(y)) > 0x7fff)
        return QRect();
    return QRect(x, y, int(w), int(h));
}

int makeRoom(QList<CQueueItem> &queue, const CQueueItem &item, const QString &recipient)
{
    if (item.header.Channel != 1 || item.header.Msg != FRAMEBUFFERUPDATE)
        return 0;
    const QRect newRect = frameRect(item);
    int removed = 0;
    qint64 bytes = item.body.size();
    QList<int> frames; // positions of the session's remaining frames, oldest first
    for (int i = 0; i < queue.size();) {
        const CQueueItem &queued = queue.at(i);
        if (queued.header.Channel == 1 && queued.header.Msg == FRAMEBUFFERUPDATE && queued.recipient() == recipient) {
            const QRect oldRect = frameRect(queued);
            if (newRect.isValid() && oldRect.isValid() && newRect.contains(oldRect)) {
                queue.removeAt(i);
                ++removed;
                continue;
            }
            bytes += queued.body.size();
            frames.append(i);
        }
        ++i;
    }
    int dropped = 0;
    while (bytes > maxFrameBytesPerSession && dropped < frames.size()) {
        const int at = frames.at(dropped) - dropped; // earlier removals shift the rest
        bytes -= queue.at(at).body.size();
        queue.removeAt(at);
        ++dropped;
    }
    // The queue's lock is held: a trace that waited for the log would hold
    // every phone's queue with it.
    const TracesNeverWait queueHeld;
    if (dropped > 0)
        TRACE_W(1, recipient) << "Frames waiting for the phone above" << maxFrameBytesPerSession
                              << "bytes, oldest dropped:" << dropped;
    return removed + dropped;
}

} // namespace RfbFramePolicy
