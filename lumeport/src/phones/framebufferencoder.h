#ifndef FRAMEBUFFERENCODER_H
#define FRAMEBUFFERENCODER_H

#include <QByteArray>
#include <QImage>
#include <QRgb>
#include <QString>

// Turns an encoded image into one RFB FramebufferUpdate in a phone model's
// pixel layout: one rectangle, hextile encoding, every tile raw. Pure
// functions, so the screen channel, its tests and the benchmarks share them.
class FrameBufferEncoder
{
public:
    // Images that declare a larger size are refused before they are decoded.
    static constexpr int maxImageSide = 4096;
    static constexpr int tileSide = 16;
    static constexpr int updateHeaderSize = 16;

    enum Result {
        Converted,   // the frame holds pixels to send
        NoImage,     // empty, not a decodable image, or one that does not declare its size
        TooLarge,    // declared size above the bound
        OutsideScreen, // nothing of the frame lies on the screen
        NoMemory
    };

    // A converted frame: w x h pixels at (x, y) on the screen, row after row,
    // each pixel already in the wire order of the model (no row padding).
    struct Frame
    {
        QByteArray pixels;
        int x = 0;
        int y = 0;
        int w = 0;
        int h = 0;
        int bpp = 1;
        int imageWidth = 0;  // size of the decoded image before clipping
        int imageHeight = 0;
    };

    // 2 for model 1 (RGB 5-6-5), 3 for model 5 (R, G, B), 1 for the grey models.
    static int bytesPerPixel(int model);

    // Index 0..15 of the grey level 16 * n nearest to the colour; ties go to
    // the higher index. Table lookup: the answer depends only on R + G + B.
    static quint8 nearestGrey(QRgb colour);
    // The same from R + G + B (0..765) by arithmetic: the distance is a
    // parabola in n with its vertex at sum / 48, so the nearest index is
    // sum / 48 rounded, a tie (x.5) going up, at most 15.
    static inline quint8 greyOfSum(int sum)
    {
        const int n = (sum + 24) / 48;
        return quint8(n > 15 ? 15 : n);
    }
    // The plain search over the 16 levels the table is built from.
    static quint8 nearestGreySearch(QRgb colour);

    // Pixel of one colour in the model's layout, wire order, into dst.
    static void putPixel(char *dst, QRgb colour, int model);

    // Decodes, clips to the room the screen has from (frameX, frameY) and
    // converts. Parts of the image left of or above the screen are cut too.
    static Result Png_toBmp(const QByteArray &encoded, int frameX, int frameY,
                            int scrWidth, int scrHeight, int model, Frame &out);

    // The same for an image already decoded.
    static Result convert(const QImage &image, int frameX, int frameY, int scrWidth, int scrHeight, int model,
                          Frame &out);

    // One raw tile: sub-encoding byte 1, then the tile's rows. Returns the
    // bytes written: 1 + tw * th * bpp.
    static int packRawTile(char *dst, const char *src, int tw, int th, int bpp, int srcStride);

    // Size of the whole update of a w x h rectangle.
    static qint64 updateSize(int w, int h, int bpp);

    // The whole FramebufferUpdate message of a converted frame.
    static QByteArray buildUpdate(const Frame &frame);

    // Decoding, clipping, conversion and packing in one pass, straight into
    // the whole update (no intermediate frame; the buffer's capacity is
    // reused from call to call). geometry receives what Png_toBmp would
    // give, without pixels.
    static Result encodeUpdate(const QByteArray &encoded, int frameX, int frameY, int scrWidth, int scrHeight,
                               int model, QByteArray &update, Frame *geometry = nullptr);
    static Result encodeUpdate(const QImage &image, int frameX, int frameY, int scrWidth, int scrHeight, int model,
                               QByteArray &update, Frame *geometry = nullptr);

    // Decodes an image, refusing one whose declared size exceeds the bound.
    static Result decode(const QByteArray &encoded, QImage &image);
    static void writeUpdateHeader(char *out, const Frame &frame);

    static QString resultText(Result r);
};

#endif
