#ifndef SCREENFRAME_H
#define SCREENFRAME_H

#include <QByteArray>

class QPixmap;
class QPoint;

// The frame record a session sends for the phone's screen: where the picture
// goes (x and y as 32-bit big-endian numbers, 0 and 0 without a position),
// then the picture as PNG at the given quality (-1: the encoder's default).
// Empty when the record cannot be written.
QByteArray screenFrameRecord(const QPixmap &pixmap, const QPoint *position, int pngQuality = -1);

#endif
