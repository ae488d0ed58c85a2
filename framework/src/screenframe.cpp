/*
 * Builds a frame record in memory: a fixed 8-byte position, then the picture encoded as PNG.
 */
#include "screenframe.h"

#include <QBuffer>
#include <QDataStream>
#include <QImage>
#include <QPixmap>
#include <QPoint>

QByteArray screenFrameRecord(const QPixmap &pixmap, const QPoint *position, int pngQuality)
{
    return screenFrameRecord(pixmap.toImage(), position, pngQuality);
}

QByteArray screenFrameRecord(const QImage &image, const QPoint *position, int pngQuality)
{
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG", pngQuality);
    }
    QByteArray record;
    QDataStream stream(&record, QIODevice::WriteOnly);
    // A fixed stream version keeps the bytes the same whichever Qt runs this.
    stream.setVersion(QDataStream::Qt_4_5);
    // Position (16, 1) gives the bytes 00 00 00 10 00 00 00 01.
    stream << qint32(position ? position->x() : 0) << qint32(position ? position->y() : 0);
    if (stream.status() != QDataStream::Ok)
        return QByteArray();
    record.append(png);
    return record;
}
