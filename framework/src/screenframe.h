#ifndef SCREENFRAME_H
#define SCREENFRAME_H

#include <QByteArray>

class QImage;
class QPixmap;
class QPoint;

// The frame record a session sends for the phone's screen: where the picture
// goes (x and y as 32-bit big-endian numbers, 0 and 0 without a position),
// then the picture as PNG at the given quality (-1: the encoder's default).
// Empty when the record cannot be written.
QByteArray screenFrameRecord(const QPixmap &pixmap, const QPoint *position, int pngQuality = -1);
// The same from an image; unlike a pixmap, an image may be encoded in any
// thread, so a session can grab in the GUI thread and encode elsewhere.
QByteArray screenFrameRecord(const QImage &image, const QPoint *position, int pngQuality = -1);

#endif
