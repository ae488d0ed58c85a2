#ifndef RFBFRAMEPOLICY_H
#define RFBFRAMEPOLICY_H

#include "cqueueitem.h"

#include <QList>
#include <QRect>
#include <QString>

// Keeps the frames queued for one screen session bounded when an application
// draws faster than the phone takes its pictures. A new frame replaces the
// queued frames of the same session that lie wholly inside its rectangle (a
// whole-screen frame replaces them all), so the phone skips pictures it would
// paint over anyway; should the session's frames still exceed the byte bound,
// its oldest frames go first. The new frame itself is always queued, so the
// phone ends up showing the latest picture.
namespace RfbFramePolicy {

constexpr qint64 maxFrameBytesPerSession = 8 * 1024 * 1024;

// The rectangle a frame item paints: its x and y, and the PNG's size; an
// invalid rectangle when the payload is not a frame with a PNG header.
QRect frameRect(const CQueueItem &item);

// Called with the RFB queue's lock held, before item is appended for
// recipient. Returns the number of items removed.
int makeRoom(QList<CQueueItem> &queue, const CQueueItem &item, const QString &recipient);

} // namespace RfbFramePolicy

#endif
