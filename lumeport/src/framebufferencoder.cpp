/*
 * Turns an encoded image into an RFB FramebufferUpdate message holding one hextile rectangle made
 * of raw tiles. Png_toBmp() decodes the image, clips it to the screen and fills a Frame with
 * pixels in the model's layout; buildUpdate() then cuts that Frame into tiles, and needs one for
 * which Converted was returned. Model 1 uses two bytes a pixel, model 5 three, and any other value
 * one byte with a grey level from 0 to 15. bytesPerPixel(), putPixel() and both row converters
 * must agree on these layouts.
 */
#include "framebufferencoder.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <array>
#include <cstring>
#include <new>

namespace {

// Distance to level n is 3(16n)^2 - 2(16n)(R+G+B) + (R^2+G^2+B^2); the last
// term is the same for every n, so the nearest level is a function of R+G+B.
std::array<quint8, 766> buildGreyTable()
{
    // R+G+B runs from 0 to 3 * 255 = 765, hence 766 entries.
    std::array<quint8, 766> table {};
    for (int sum = 0; sum < 766; ++sum) {
        qint64 best = 0;
        int bestN = 15;
        bool first = true;
        for (int n = 15; n >= 0; --n) {
            const qint64 level = 16 * n;
            const qint64 d = 3 * level * level - 2 * level * sum;
            // The strict comparison keeps the brighter level on a tie. For sum 24, level 1 gives
            // 768 - 768 = 0 and level 0 gives 0 as well, so the entry is 1.
            if (first || d < best) {
                best = d;
                bestN = n;
                first = false;
            }
        }
        table[sum] = quint8(bestN);
    }
    return table;
}

const std::array<quint8, 766> &greyTable()
{
    // Built on first use; C++ guarantees that concurrent first callers wait for a single
    // initialisation.
    static const std::array<quint8, 766> table = buildGreyTable();
    return table;
}

// Keeps the top 5, 6 and 5 bits: (255, 128, 0) becomes 31 << 11 | 32 << 5 | 0 = 0xFC00, which the
// callers store high byte first as FC 00.
inline quint16 rgb565(int r, int g, int b)
{
    return quint16(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

// Converts rows of 32-bit pixels into the model's wire layout.
void convertRgbRows(const QImage &image, int sx, int sy, int w, int h, int model, char *out)
{
    const quint8 *grey = greyTable().data();
    const int bpp = FrameBufferEncoder::bytesPerPixel(model);
    for (int row = 0; row < h; ++row) {
        // The caller must have clipped the area to the image and supplied a 32-bit format, because
        // the cast reads four bytes a pixel. Source rows are found through constScanLine(), while
        // output rows are packed with no padding.
        const QRgb *src = reinterpret_cast<const QRgb *>(image.constScanLine(sy + row)) + sx;
        uchar *dst = reinterpret_cast<uchar *>(out) + qint64(row) * w * bpp;
        if (model == 1) {
            for (int x = 0; x < w; ++x) {
                const QRgb c = src[x];
                const quint16 v = rgb565(qRed(c), qGreen(c), qBlue(c));
                dst[2 * x] = uchar(v >> 8);
                dst[2 * x + 1] = uchar(v);
            }
        } else if (model == 5) {
            for (int x = 0; x < w; ++x) {
                const QRgb c = src[x];
                dst[3 * x] = uchar(qRed(c));
                dst[3 * x + 1] = uchar(qGreen(c));
                dst[3 * x + 2] = uchar(qBlue(c));
            }
        } else {
            for (int x = 0; x < w; ++x) {
                const QRgb c = src[x];
                dst[x] = grey[qRed(c) + qGreen(c) + qBlue(c)];
            }
        }
    }
}

// The same for 8-bit grey images, which the slides and many icons are.
void convertGreyRows(const QImage &image, int sx, int sy, int w, int h, int model, char *out)
{
    const quint8 *grey = greyTable().data();
    const int bpp = FrameBufferEncoder::bytesPerPixel(model);
    for (int row = 0; row < h; ++row) {
        // One byte a pixel here, so sx is a plain byte offset.
        const uchar *src = image.constScanLine(sy + row) + sx;
        uchar *dst = reinterpret_cast<uchar *>(out) + qint64(row) * w * bpp;
        if (model == 1) {
            for (int x = 0; x < w; ++x) {
                const quint16 v = rgb565(src[x], src[x], src[x]);
                dst[2 * x] = uchar(v >> 8);
                dst[2 * x + 1] = uchar(v);
            }
        } else if (model == 5) {
            for (int x = 0; x < w; ++x) {
                dst[3 * x] = dst[3 * x + 1] = dst[3 * x + 2] = src[x];
            }
        } else {
            // Red, green and blue are equal, so their sum is three times the value: 128 looks up
            // 384 and gets level 8.
            for (int x = 0; x < w; ++x)
                dst[x] = grey[3 * src[x]];
        }
    }
}

} // namespace

// Unknown models count as one-byte grey, matching the final else branch of the converters.
int FrameBufferEncoder::bytesPerPixel(int model)
{
    switch (model) {
    case 1:
        return 2;
    case 5:
        return 3;
    default:
        return 1;
    }
}

quint8 FrameBufferEncoder::nearestGrey(QRgb colour)
{
    return greyTable()[qRed(colour) + qGreen(colour) + qBlue(colour)];
}

// Computes the full distance to each level without the table. It scans from 15 down with the same
// strict comparison, so ties resolve as in the table: (8, 8, 8) is 192 away from both levels 1 and
// 0 and gives 1. An exact match ends the search early.
quint8 FrameBufferEncoder::nearestGreySearch(QRgb colour)
{
    const int r = qRed(colour), g = qGreen(colour), b = qBlue(colour);
    int best = -1;
    quint8 bestN = 0;
    for (int n = 15; n >= 0; --n) {
        const int level = 16 * n;
        const int d = (level - r) * (level - r) + (level - g) * (level - g) + (level - b) * (level - b);
        if (best < 0 || d < best) {
            best = d;
            bestN = quint8(n);
        }
        if (d == 0)
            break;
    }
    return bestN;
}

// Writes bytesPerPixel(model) bytes, so dst must have room for them.
void FrameBufferEncoder::putPixel(char *dst, QRgb c, int model)
{
    if (model == 1) {
        const quint16 v = rgb565(qRed(c), qGreen(c), qBlue(c));
        dst[0] = char(v >> 8);
        dst[1] = char(v);
    } else if (model == 5) {
        dst[0] = char(qRed(c));
        dst[1] = char(qGreen(c));
        dst[2] = char(qBlue(c));
    } else {
        dst[0] = char(nearestGrey(c));
    }
}

FrameBufferEncoder::Result FrameBufferEncoder::Png_toBmp(const QByteArray &encoded, int frameX, int frameY,
                                                         int scrWidth, int scrHeight, int model, Frame &out)
{
    if (encoded.isEmpty())
        return NoImage;

    QByteArray data(encoded); // shared, not copied
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize declared = reader.size();
    if (!reader.canRead())
        return NoImage;
    // Checked before decoding, so an oversized image is turned down before its pixels are
    // unpacked. An image whose size cannot be read in advance also ends as TooLarge.
    if (!declared.isValid() || declared.width() > maxImageSide || declared.height() > maxImageSide)
        return TooLarge;

    QImage image;
    if (!reader.read(&image) || image.isNull())
        return NoImage;
    // A decoder that delivers more than it declared is not trusted either.
    if (image.width() > maxImageSide || image.height() > maxImageSide)
        return TooLarge;

    // Set before clipping, so the caller gets the image's full size even when the result is
    // OutsideScreen.
    out.imageWidth = image.width();
    out.imageHeight = image.height();
    out.bpp = bytesPerPixel(model);

    // The part of the image that lies on the screen.
    const qint64 sx = frameX < 0 ? -qint64(frameX) : 0;
    const qint64 sy = frameY < 0 ? -qint64(frameY) : 0;
    const qint64 dx = frameX < 0 ? 0 : frameX;
    const qint64 dy = frameY < 0 ? 0 : frameY;
    // A negative frame position skips image columns, a positive one uses up screen columns. For an
    // image 100 wide on a screen 60 wide, frameX -10 gives sx 10 and w = min(90, 60) = 60, while
    // frameX 50 gives w = min(100, 10) = 10. Zero or less means nothing is visible.
    const qint64 w = qMin<qint64>(image.width() - sx, qint64(scrWidth) - dx);
    const qint64 h = qMin<qint64>(image.height() - sy, qint64(scrHeight) - dy);
    if (w <= 0 || h <= 0)
        return OutsideScreen;

    out.x = int(dx);
    out.y = int(dy);
    out.w = int(w);
    out.h = int(h);
    try {
        out.pixels.resize(int(w * h * out.bpp));
    } catch (const std::bad_alloc &) {
        out.pixels.clear();
        return NoMemory;
    }
    if (out.pixels.size() != int(w * h * out.bpp))
        return NoMemory;

    switch (image.format()) {
    case QImage::Format_Grayscale8:
        convertGreyRows(image, int(sx), int(sy), out.w, out.h, model, out.pixels.data());
        break;
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        convertRgbRows(image, int(sx), int(sy), out.w, out.h, model, out.pixels.data());
        break;
    default: {
        // Other formats, such as palette images, do not store pixels as plain QRgb values, so they
        // are converted first. Alpha is ignored afterwards.
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        if (argb.isNull())
            return NoMemory;
        convertRgbRows(argb, int(sx), int(sy), out.w, out.h, model, out.pixels.data());
        break;
    }
    }
    return Converted;
}

// Writes the subencoding byte and then the rows without gaps, and returns the bytes written: a 4 x
// 2 tile at 2 bytes a pixel takes 1 + 16 = 17. srcStride is the width of the whole frame in bytes,
// not of the tile.
int FrameBufferEncoder::packRawTile(char *dst, const char *src, int tw, int th, int bpp, int srcStride)
{
    *dst++ = 1; // raw
    const int rowBytes = tw * bpp;
    for (int row = 0; row < th; ++row) {
        std::memcpy(dst, src, size_t(rowBytes));
        dst += rowBytes;
        src += srcStride;
    }
    return 1 + rowBytes * th;
}

// Must match exactly what buildUpdate() writes, since the buffer is allocated from it. Tile counts
// round up: with a side of 16, a 40 x 20 area has 3 * 2 = 6 tiles, so at 2 bytes a pixel it needs
// 6 + 1600 bytes after the header.
qint64 FrameBufferEncoder::updateSize(int w, int h, int bpp)
{
    if (w <= 0 || h <= 0)
        return updateHeaderSize;
    const qint64 tiles = qint64((w + tileSide - 1) / tileSide) * ((h + tileSide - 1) / tileSide);
    return updateHeaderSize + tiles + qint64(w) * h * bpp;
}

QByteArray FrameBufferEncoder::buildUpdate(const Frame &f)
{
    const qint64 total = updateSize(f.w, f.h, f.bpp);
    QByteArray msg;
    msg.resize(int(total));
    uchar *p = reinterpret_cast<uchar *>(msg.data());
    p[0] = 0; // FramebufferUpdate
    p[1] = 0;
    p[2] = 0;
    p[3] = 1; // one rectangle
    // Position and size go out as 16-bit values, high byte first, so each must fit in 65535.
    p[4] = uchar(f.x >> 8);
    p[5] = uchar(f.x);
    p[6] = uchar(f.y >> 8);
    p[7] = uchar(f.y);
    p[8] = uchar(f.w >> 8);
    p[9] = uchar(f.w);
    p[10] = uchar(f.h >> 8);
    p[11] = uchar(f.h);
    p[12] = 0;
    p[13] = 0;
    p[14] = 0;
    p[15] = 5; // hextile

    char *dst = msg.data() + updateHeaderSize;
    const int stride = f.w * f.bpp;
    for (int ty = 0; ty < f.h; ty += tileSide) {
        // Tiles in the last row and column shrink to what is left: with a side of 16, a height of
        // 20 gives tiles 16 and 4 high.
        const int th = qMin(tileSide, f.h - ty);
        for (int tx = 0; tx < f.w; tx += tileSide) {
            const int tw = qMin(tileSide, f.w - tx);
            const char *src = f.pixels.constData() + qint64(ty) * stride + qint64(tx) * f.bpp;
            dst += packRawTile(dst, src, tw, th, f.bpp, stride);
        }
    }
    return msg;
}

// The switch has no default, so compilers can warn when a new Result lacks a text; a value outside
// the enum gives a null string.
QString FrameBufferEncoder::resultText(Result r)
{
    switch (r) {
    case Converted:
        return QStringLiteral("converted");
    case NoImage:
        return QStringLiteral("no image");
    case TooLarge:
        return QStringLiteral("image too large");
    case OutsideScreen:
        return QStringLiteral("outside the screen");
    case NoMemory:
        return QStringLiteral("out of memory");
    }
    return QString();
}
