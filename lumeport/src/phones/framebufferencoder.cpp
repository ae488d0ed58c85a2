/*
 * Turns an image into the bytes of one screen update for a phone model. The image is decoded
 * within a size bound, clipped to the screen, brought to 8-bit grey or 32-bit colour, and
 * converted by a template instance chosen for model and pixel type. There are two ways to the same
 * message: convert() gives a row-by-row frame that buildUpdate() cuts into tiles, while
 * encodeUpdate() writes each pixel straight to its place in the tiles. Both rely on updateSize()
 * for the exact length, so tile layout and size formula have to change together. The only shared
 * state is constant lookup tables.
 */
#include "framebufferencoder.h"

#include <QBuffer>
#include <QtEndian>
#include <QImage>
#include <QImageReader>

#include <array>
#include <cstring>
#include <limits>
#include <new>

#include "phonemodels.h"

namespace {

// Distance to level n is 3(16n)^2 - 2(16n)(R+G+B) + (R^2+G^2+B^2); the last
// term is the same for every n, so the nearest level is a function of R+G+B.
std::array<quint8, 766> buildGreyTable()
{
    // One entry for each sum from 0 to 3 * 255 = 765.
    std::array<quint8, 766> table {};
    for (int sum = 0; sum < 766; ++sum) {
        qint64 best = 0;
        int bestN = 15;
        // With the constant term left out, distances can be negative (sum 765 at n = 15 gives
        // -194400), so no number can stand for "none yet" and a flag is needed.
        bool first = true;
        for (int n = 15; n >= 0; --n) {
            const qint64 level = 16 * n;
            const qint64 d = 3 * level * level - 2 * level * sum;
            // Going down from 15 with a strict comparison leaves a tie with the higher level: for
            // sum 24, levels 1 and 0 both give 0, and 1 stays.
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
    // Built at the first call; C++ makes the initialization of a local static safe when several
    // threads arrive at once.
    static const std::array<quint8, 766> table = buildGreyTable();
    return table;
}

inline quint16 rgb565(int r, int g, int b)
{
    // Low bits are cut, not rounded: (255, 128, 0) becomes 31, 32, 0, which is 0xFC00. Each
    // component must be within 0..255, or it would spill into its neighbour.
    return quint16(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

// 8-bit grey as model 1's wire pixel, big-endian.
const std::array<quint16, 256> greyWire565 = [] {
    // Entries are stored in wire order: grey 128 gives 0x8410 and lies in memory as 84 10 on any
    // host, so it can be copied out without swapping.
    std::array<quint16, 256> t {};
    for (int v = 0; v < 256; ++v)
        t[v] = qToBigEndian(rgb565(v, v, v));
    return t;
}();

// One pixel in the wire layout of a model (1: RGB 5-6-5 high byte first,
// 5: R G B, the others: grey index), from 32-bit colour or 8-bit grey.
template <int Model>
inline void putWire(uchar *dst, QRgb c, const quint8 *)
{
    if (Model == 1) {
        // The store must not assume alignment: in a tile the pixels follow a single sub-encoding
        // byte and so can start at an odd address.
        qToUnaligned(qToBigEndian(rgb565(qRed(c), qGreen(c), qBlue(c))), dst);
    } else if (Model == 5) {
        dst[0] = uchar(qRed(c));
        dst[1] = uchar(qGreen(c));
        dst[2] = uchar(qBlue(c));
    } else {
        dst[0] = FrameBufferEncoder::greyOfSum(qRed(c) + qGreen(c) + qBlue(c));
    }
}

template <int Model>
inline void putWire(uchar *dst, uchar g, const quint8 *)
{
    if (Model == 1) {
        qToUnaligned(greyWire565[g], dst);
    } else if (Model == 5) {
        dst[0] = dst[1] = dst[2] = g;
    } else {
        // (3g + 24) / 48 is (g + 8) / 16.
        const int n = (g + 8) >> 4;
        // From g = 248 on the shift gives 16, one past the highest index.
        dst[0] = uchar(n > 15 ? 15 : n);
    }
}

template <int Model>
constexpr int wireBytes()
{
    // Must agree with bytesPerPixel(): buffers are sized by that one and filled by this one.
    return Model == 1 ? 2 : Model == 5 ? 3 : 1;
}

// Converts a run of n pixels into the model's wire layout at dst.
template <int Model, typename Pixel>
inline void convertRun(const Pixel *src, int n, uchar *dst, const quint8 *grey)
{
    // A one-byte pixel type means a grey source; 32-bit colour goes to the general loop at the
    // end.
    if (Model == 1 && sizeof(Pixel) == 1) {
        // Grey to 5-6-5: two table entries, already in wire order, per store.
        const uchar *g = reinterpret_cast<const uchar *>(src);
        int x = 0;
        for (; x + 1 < n; x += 2) {
            const quint16 pair[2] = {greyWire565[g[x]], greyWire565[g[x + 1]]};
            // Copied with memcpy because dst may be unaligned. A run of 5 writes pairs at 0 and 2,
            // and the odd pixel 4 is stored alone below.
            memcpy(dst + 2 * x, pair, 4);
        }
        if (x < n)
            qToUnaligned(greyWire565[g[x]], dst + 2 * x);
        return;
    }
    // The multiplication repeats the grey in all four bytes, so host byte order does not matter.
    // For n = 3 the stores cover bytes 0..3 and 3..6, and the last pixel then writes 6..8.
    if (Model == 5 && sizeof(Pixel) == 1 && n > 1) {
        // Grey to R, G, B: four-byte stores, each overlapping the next
        // pixel's first byte, which that pixel then writes; the last one
        // byte by byte so that nothing is written past the run.
        for (int x = 0; x < n - 1; ++x)
            qToUnaligned(quint32(src[x]) * 0x01010101u, dst + 3 * x);
        // A four-byte store here could overwrite the next tile's sub-encoding byte, which
        // convertIntoTiles() has already set, or run past the end of the buffer.
        putWire<Model>(dst + 3 * (n - 1), src[n - 1], grey);
        return;
    }
    for (int x = 0; x < n; ++x)
        putWire<Model>(dst + x * wireBytes<Model>(), src[x], grey);
}

// Source pixels of one row, from column sx on.
template <typename Pixel>
inline const Pixel *sourceRow(const QImage &image, int sx, int y)
{
    // Going through the scan line accounts for the padding QImage may put after a row; sx counts
    // pixels, not bytes, since it is added after the cast.
    return reinterpret_cast<const Pixel *>(image.constScanLine(y)) + sx;
}

// Rows of the clipped part into a row-major buffer.
template <int Model, typename Pixel>
void convertRows(const QImage &image, int sx, int sy, int w, int h, char *out)
{
    const quint8 *grey = greyTable().data();
    // Output rows follow each other without a gap, w * bytes per pixel apart, which is the stride
    // buildUpdate() reads with.
    for (int row = 0; row < h; ++row)
        convertRun<Model>(sourceRow<Pixel>(image, sx, sy + row), w,
                          reinterpret_cast<uchar *>(out) + qint64(row) * w * wireBytes<Model>(), grey);
}

// Rows of the clipped part straight into their places in the raw tiles of
// an update, so that no intermediate frame is built.
template <int Model, typename Pixel>
void convertIntoTiles(const QImage &image, int sx, int sy, int w, int h, char *tiles)
{
    constexpr int bpp = wireBytes<Model>();
    constexpr int side = FrameBufferEncoder::tileSide;
    const quint8 *grey = greyTable().data();
    // A width of 40 gives 3 columns, 2 of them full, and a last width of 8; a width of 32 gives 2
    // full columns and a last width of 0.
    const int columns = (w + side - 1) / side;
    const int fullColumns = w / side;
    const int lastWidth = w - fullColumns * side;
    uchar *rowOfTiles = reinterpret_cast<uchar *>(tiles);
    for (int ty = 0; ty < h; ty += side) {
        const int th = qMin(side, h - ty);
        // Bytes of a full-width tile in this row of tiles, for example 1 + 16 * 16 * 2 = 513 for
        // model 1. Only the last column can be narrower, so tile c starts at c * fullTile, the
        // last one included.
        const int fullTile = 1 + side * th * bpp;
        for (int c = 0; c < columns; ++c)
            rowOfTiles[qint64(c) * fullTile] = 1; // raw
        // Each image row is read once from left to right and spread over all tiles of the row,
        // instead of finishing one tile after the other.
        for (int row = 0; row < th; ++row) {
            const Pixel *src = sourceRow<Pixel>(image, sx, sy + ty + row);
            // Place of this row in the first tile; adding fullTile then leads to the same row of
            // the next tile.
            uchar *dst = rowOfTiles + 1 + row * side * bpp;
            for (int c = 0; c < fullColumns; ++c) {
                convertRun<Model>(src, side, dst, grey); // fixed length: unrolled
                src += side;
                dst += fullTile;
            }
            // The narrow tile packs its rows lastWidth pixels apart, not 16, so its position is
            // worked out separately.
            if (lastWidth)
                convertRun<Model>(src, lastWidth, rowOfTiles + qint64(fullColumns) * fullTile + 1 + row * lastWidth * bpp,
                                  grey);
        }
        // Skips the full tiles and the last one, whose width comes out as 16 when nothing is left
        // over. For w = 40, th = 16 and one byte per pixel that is 2 * 257 + 1 + 128 = 643.
        rowOfTiles += qint64(columns - 1) * fullTile + 1 + qint64(w - (columns - 1) * side) * th * bpp;
    }
}

// Runs a converter template for the model and the source's pixel type.
template <template <int, typename> class Job, typename... Args>
void forModel(int model, bool greySource, Args... args)
{
    // Turns the run-time model into a template argument, so that the pixel loops carry no model
    // test. Job<2> serves all models but 1 and 5, since the converters treat any other number as
    // grey.
    switch (model) {
    case 1:
        greySource ? Job<1, uchar>::run(args...) : Job<1, QRgb>::run(args...);
        break;
    case 5:
        greySource ? Job<5, uchar>::run(args...) : Job<5, QRgb>::run(args...);
        break;
    default:
        greySource ? Job<2, uchar>::run(args...) : Job<2, QRgb>::run(args...);
        break;
    }
}

// Wraps the function template in a struct because only class templates can be passed as a template
// argument. The image comes by pointer since forModel() takes its arguments by value.
template <int Model, typename Pixel>
struct RowsJob
{
    static void run(const QImage *image, int sx, int sy, int w, int h, char *out)
    {
        convertRows<Model, Pixel>(*image, sx, sy, w, h, out);
    }
};

template <int Model, typename Pixel>
struct TilesJob
{
    static void run(const QImage *image, int sx, int sy, int w, int h, char *out)
    {
        convertIntoTiles<Model, Pixel>(*image, sx, sy, w, h, out);
    }
};

// The image in a format the converters read: 8-bit grey or 32-bit RGB as it
// is, anything else as non-premultiplied ARGB (colour kept, alpha ignored).
QImage usable(const QImage &image)
{
    switch (image.format()) {
    case QImage::Format_Grayscale8:
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32:
        return image;
    default:
        // The result is null if the conversion finds no memory; callers test for that before they
        // read rows.
        return image.convertToFormat(QImage::Format_ARGB32);
    }
}

// The part of an image at (frameX, frameY) that lies on the screen: its
// place in geometry, its first source pixel in sx, sy. False when none.
bool clip(const QImage &image, int frameX, int frameY, int scrWidth, int scrHeight, FrameBufferEncoder::Frame &geometry,
          int &sx, int &sy)
{
    // Done in 64 bits, since negating the lowest int would overflow. An image 100 wide at x = -30
    // on a screen 80 wide starts at source column 30 and shows min(70, 80) = 70 columns; at x = 50
    // it shows min(100, 30) = 30.
    const qint64 srcX = frameX < 0 ? -qint64(frameX) : 0;
    const qint64 srcY = frameY < 0 ? -qint64(frameY) : 0;
    const qint64 dx = frameX < 0 ? 0 : frameX;
    const qint64 dy = frameY < 0 ? 0 : frameY;
    const qint64 w = qMin<qint64>(image.width() - srcX, qint64(scrWidth) - dx);
    const qint64 h = qMin<qint64>(image.height() - srcY, qint64(scrHeight) - dy);
    // Set before the test below, so the image size is known even when nothing is visible.
    geometry.imageWidth = image.width();
    geometry.imageHeight = image.height();
    // Covers a frame beyond any edge as well as a screen without area; the place in geometry and
    // sx, sy are then left as they were.
    if (w <= 0 || h <= 0)
        return false;
    geometry.x = int(dx);
    geometry.y = int(dy);
    geometry.w = int(w);
    geometry.h = int(h);
    sx = int(srcX);
    sy = int(srcY);
    return true;
}

bool resizeBuffer(QByteArray &buffer, qint64 size)
{
    if (size > std::numeric_limits<int>::max())
        return false;
    try {
        buffer.resize(int(size));
    } catch (const std::bad_alloc &) {
        // Emptied so that an earlier message in a reused buffer cannot be taken for the new one.
        buffer.clear();
        return false;
    }
    return buffer.size() == int(size);
}

} // namespace

int FrameBufferEncoder::bytesPerPixel(int model)
{
    return modelBytesPerPixel(model);
}

quint8 FrameBufferEncoder::nearestGrey(QRgb colour)
{
    // The sum is at most 765, the table's last index; alpha plays no part.
    return greyTable()[qRed(colour) + qGreen(colour) + qBlue(colour)];
}

quint8 FrameBufferEncoder::nearestGreySearch(QRgb colour)
{
    const int r = qRed(colour), g = qGreen(colour), b = qBlue(colour);
    // Full squared distances are never negative, so -1 can mean "none yet" here.
    int best = -1;
    quint8 bestN = 0;
    for (int n = 15; n >= 0; --n) {
        const int level = 16 * n;
        const int d = (level - r) * (level - r) + (level - g) * (level - g) + (level - b) * (level - b);
        if (best < 0 || d < best) {
            best = d;
            bestN = quint8(n);
        }
        // An exact match cannot be beaten, and levels still to come are lower, so they would lose
        // a tie anyway.
        if (d == 0)
            break;
    }
    return bestN;
}

void FrameBufferEncoder::putPixel(char *dst, QRgb c, int model)
{
    // Has to give the same bytes as putWire(), so that single pixels match converted images; here
    // the model is only known at run time.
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

FrameBufferEncoder::Result FrameBufferEncoder::decode(const QByteArray &encoded, QImage &image)
{
    if (encoded.isEmpty())
        return NoImage;
    QByteArray data(encoded); // shared, not copied
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    if (!reader.canRead())
        return NoImage;
    // The size is known before any pixel is decoded; an image that cannot
    // tell it is not decoded at all.
    const QSize declared = reader.size();
    if (!declared.isValid())
        return NoImage;
    // Checked before the pixels are read, as the bound limits what decoding may allocate: exactly
    // 4096 a side still passes, which at 32 bits per pixel is 64 MiB.
    if (declared.width() > maxImageSide || declared.height() > maxImageSide)
        return TooLarge;
    if (!reader.read(&image) || image.isNull())
        return NoImage;
    // A decoder that delivers more than it declared is not trusted either.
    if (image.width() > maxImageSide || image.height() > maxImageSide)
        return TooLarge;
    return Converted;
}

// Takes any format QImageReader can read, not just the one in its name. When decoding fails, out
// is left untouched.
FrameBufferEncoder::Result FrameBufferEncoder::Png_toBmp(const QByteArray &encoded, int frameX, int frameY,
                                                         int scrWidth, int scrHeight, int model, Frame &out)
{
    QImage image;
    const Result r = decode(encoded, image);
    if (r != Converted)
        return r;
    return convert(image, frameX, frameY, scrWidth, scrHeight, model, out);
}

FrameBufferEncoder::Result FrameBufferEncoder::convert(const QImage &image, int frameX, int frameY, int scrWidth,
                                                       int scrHeight, int model, Frame &out)
{
    if (image.isNull())
        return NoImage;
    out.bpp = bytesPerPixel(model);
    int sx = 0, sy = 0;
    // When nothing is visible, out.pixels keeps its earlier content, so callers must look at the
    // result before using it.
    if (!clip(image, frameX, frameY, scrWidth, scrHeight, out, sx, sy))
        return OutsideScreen;
    const QImage source = usable(image);
    if (source.isNull() || !resizeBuffer(out.pixels, qint64(out.w) * out.h * out.bpp))
        return NoMemory;
    forModel<RowsJob>(model, source.format() == QImage::Format_Grayscale8, &source, sx, sy, out.w, out.h,
                      out.pixels.data());
    return Converted;
}

FrameBufferEncoder::Result FrameBufferEncoder::encodeUpdate(const QByteArray &encoded, int frameX, int frameY,
                                                            int scrWidth, int scrHeight, int model, QByteArray &update,
                                                            Frame *geometry)
{
    QImage image;
    const Result r = decode(encoded, image);
    if (r != Converted)
        return r;
    return encodeUpdate(image, frameX, frameY, scrWidth, scrHeight, model, update, geometry);
}

FrameBufferEncoder::Result FrameBufferEncoder::encodeUpdate(const QImage &image, int frameX, int frameY, int scrWidth,
                                                            int scrHeight, int model, QByteArray &update,
                                                            Frame *geometry)
{
    if (image.isNull())
        return NoImage;
    Frame g;
    g.bpp = bytesPerPixel(model);
    int sx = 0, sy = 0;
    const bool onScreen = clip(image, frameX, frameY, scrWidth, scrHeight, g, sx, sy);
    // Handed over before the early return: off the screen the caller still gets the image size and
    // bytes per pixel, with a width and height of 0.
    if (geometry)
        *geometry = g;
    if (!onScreen)
        return OutsideScreen;
    const QImage source = usable(image);
    // The converter fills exactly updateSize() bytes and checks no bounds itself, so the buffer
    // must have its full size first.
    if (source.isNull() || !resizeBuffer(update, updateSize(g.w, g.h, g.bpp)))
        return NoMemory;
    writeUpdateHeader(update.data(), g);
    char *tiles = update.data() + updateHeaderSize;
    forModel<TilesJob>(model, source.format() == QImage::Format_Grayscale8, &source, sx, sy, g.w, g.h, tiles);
    return Converted;
}

void FrameBufferEncoder::writeUpdateHeader(char *out, const Frame &f)
{
    // Four bytes of message header and twelve of rectangle header make up updateHeaderSize.
    // Position and size go out high byte first in 16 bits each, so they must not exceed 65535; a
    // width of 320 is sent as 1, 64.
    uchar *p = reinterpret_cast<uchar *>(out);
    p[0] = 0; // FramebufferUpdate
    p[1] = 0;
    p[2] = 0;
    p[3] = 1; // one rectangle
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
}

int FrameBufferEncoder::packRawTile(char *dst, const char *src, int tw, int th, int bpp, int srcStride)
{
    *dst++ = 1; // raw
    const int rowBytes = tw * bpp;
    for (int row = 0; row < th; ++row) {
        std::memcpy(dst, src, size_t(rowBytes));
        dst += rowBytes;
        // The source advances by the frame's full row while the tile's rows are packed tightly;
        // srcStride is in bytes.
        src += srcStride;
    }
    return 1 + rowBytes * th;
}

qint64 FrameBufferEncoder::updateSize(int w, int h, int bpp)
{
    if (w <= 0 || h <= 0)
        return updateHeaderSize;
    // Tile counts are rounded up, with one sub-encoding byte for each tile. For 40 x 20 at 2 bytes
    // per pixel: 3 * 2 = 6 tiles, so 16 + 6 + 1600 = 1622 bytes.
    const qint64 tiles = qint64((w + tileSide - 1) / tileSide) * ((h + tileSide - 1) / tileSide);
    return updateHeaderSize + tiles + qint64(w) * h * bpp;
}

QByteArray FrameBufferEncoder::buildUpdate(const Frame &f)
{
    QByteArray msg;
    if (!resizeBuffer(msg, updateSize(f.w, f.h, f.bpp)))
        return QByteArray();
    writeUpdateHeader(msg.data(), f);

    char *dst = msg.data() + updateHeaderSize;
    const int stride = f.w * f.bpp;
    // Tiles go left to right, then top to bottom, the order hextile prescribes, as no tile carries
    // its own position.
    for (int ty = 0; ty < f.h; ty += tileSide) {
        const int th = qMin(tileSide, f.h - ty);
        for (int tx = 0; tx < f.w; tx += tileSide) {
            const int tw = qMin(tileSide, f.w - tx);
            const char *src = f.pixels.constData() + qint64(ty) * stride + qint64(tx) * f.bpp;
            // Advances by the bytes actually written, because tiles at the right and bottom edges
            // are smaller.
            dst += packRawTile(dst, src, tw, th, f.bpp, stride);
        }
    }
    return msg;
}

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
    // Reached only by a value outside the enumeration. With no default case, compilers can warn
    // when a new result has no text.
    return QString();
}
