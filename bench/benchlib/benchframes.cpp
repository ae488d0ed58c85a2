/*
 * Draws a numbered test frame with QPainter and encodes it as PNG in memory. The background
 * follows the parity of variant and the text its value, so frames 0 and 1 differ in both.
 */
#include "benchframes.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>

QByteArray relayFramePng(int variant)
{
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(variant % 2 ? qRgb(236, 240, 244) : qRgb(250, 246, 230));
    QPainter p(&image);
    p.fillRect(0, 0, 320, 24, qRgb(40, 70, 140));
    p.setPen(Qt::white);
    p.drawText(6, 17, QStringLiteral("Frame %1").arg(variant));
    p.setPen(Qt::black);
    for (int row = 0; row < 10; ++row)
        p.drawText(8, 43 + 20 * row, QStringLiteral("Line %1 of frame %2").arg(row).arg(variant));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}
