/*
 * Checks the path from a PNG slide to the bytes a phone receives. Png_toBmp decodes, clips and
 * converts a picture into a Frame, buildUpdate cuts that into tiles behind an RFB header, and
 * encodeUpdate does both in one pass and must give the same bytes. The model number sets the pixel
 * format: two bytes for model 1, one grey index for 2 to 4, three bytes for 5. Results are held
 * against bytes worked out by hand, a slower search, or the picture RfbViewerReader decodes from
 * the stream. The last test covers SlideUpdates, which hands out converted slides again without a
 * new conversion.
 */
#include "framebufferencoder.h"
#include "phonemodel.h"
#include "rfbviewerreader.h"
#include "slideupdates.h"

#include <QBuffer>
#include <QImage>
#include <QtEndian>
#include <QtTest>


using Enc = FrameBufferEncoder;

class tst_FrameBufferEncoder : public QObject
{
    Q_OBJECT

private slots:
    void nearestGrey_data();
    void nearestGrey();
    void greyTableMatchesSearchForEveryColour();
    void pixelLayout_data();
    void pixelLayout();
    void updateSize_data();
    void updateSize();
    void exactBytesOfTwoTiles();
    void decodesBackToTheConvertedPicture_data();
    void decodesBackToTheConvertedPicture();
    void clipping_data();
    void clipping();
    void refusedImages_data();
    void refusedImages();
    void slideConvertedOncePerModel();
};

namespace {

QByteArray png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray solidPng(int w, int h, QRgb colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return png(image);
}

// A picture whose every pixel differs, so misplaced tiles show.
QImage patterned(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgb((x * 7 + y) & 255, (y * 5 + x * 3) & 255, (x * y) & 255));
    return image;
}

// What a phone of this model receives before its first update.
QByteArray viewerPreamble(int model, int w, int h)
{
    // The HTTP reply comes first, then the RFB 3.3 handshake: the version line, the security type
    // 1 (none), and the 24-byte server init.
    QByteArray b("HTTP/1.0 200 Connection Established\r\n\r\nRFB 003.003\n");
    b.append(QByteArray::fromHex("00000001"));
    // Width and height take two bytes each, the pixel format 16 and the name length four. Only the
    // bits per pixel at offset 4 are filled in, as 16, 8 or 24; the zero name length means that no
    // name follows.
    QByteArray init(24, '\0');
    qToBigEndian<quint16>(quint16(w), init.data());
    qToBigEndian<quint16>(quint16(h), init.data() + 2);
    init[4] = char(8 * Enc::bytesPerPixel(model));
    b.append(init);
    return b;
}

// The CRC-32 that PNG chunks carry, worked out bit by bit.
quint32 crc32Of(const char *data, int size)
{
    quint32 crc = 0xffffffffu;
    for (int i = 0; i < size; ++i) {
        crc ^= uchar(data[i]);
        // Subtracting the lowest bit from 0 gives all ones or all zeros, so the polynomial is
        // applied just when the bit shifted out is 1.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A PNG whose header claims a size it does not have.
QByteArray pngClaiming(quint32 w, quint32 h)
{
    QByteArray bytes = solidPng(2, 2, qRgb(1, 2, 3));
    // Signature (8), chunk length (4), "IHDR" (4), width, height.
    qToBigEndian<quint32>(w, bytes.data() + 16);
    qToBigEndian<quint32>(h, bytes.data() + 20);
    // The checksum covers the four bytes "IHDR" and the 13 header bytes after them, 17 from offset
    // 12, and is stored right behind them at 29. It has to match the new size, or a reader that
    // checks it would reject the file as damaged before judging its size.
    const quint32 crc = crc32Of(bytes.constData() + 12, 17);
    qToBigEndian<quint32>(crc, bytes.data() + 29);
    return bytes;
}

} // namespace

void tst_FrameBufferEncoder::nearestGrey_data()
{
    QTest::addColumn<QRgb>("colour");
    QTest::addColumn<int>("index");
    QTest::newRow("black") << qRgb(0, 0, 0) << 0;
    // The greys lie 16 apart, so 8 is exactly halfway between index 0 and index 1, and a tie goes
    // up.
    QTest::newRow("8,8,8 rounds up") << qRgb(8, 8, 8) << 1;
    QTest::newRow("7,7,7 rounds down") << qRgb(7, 7, 7) << 0;
    QTest::newRow("24,24,24") << qRgb(24, 24, 24) << 2;
    QTest::newRow("128,128,128") << qRgb(128, 128, 128) << 8;
    // 255 / 16 would round to 16; the index stops at 15, the last of the sixteen greys.
    QTest::newRow("white") << qRgb(255, 255, 255) << 15;
    QTest::newRow("248,248,248") << qRgb(248, 248, 248) << 15;
    // The three channels count equally: one full channel averages 85, and 85 / 16 = 5.3 gives 5
    // whichever it is. Yellow averages 170, and 10.6 gives 11.
    QTest::newRow("red") << qRgb(255, 0, 0) << 5;
    QTest::newRow("green") << qRgb(0, 255, 0) << 5;
    QTest::newRow("blue") << qRgb(0, 0, 255) << 5;
    QTest::newRow("yellow") << qRgb(255, 255, 0) << 11;
    QTest::newRow("100,150,200") << qRgb(100, 150, 200) << 9;
}

void tst_FrameBufferEncoder::nearestGrey()
{
    QFETCH(QRgb, colour);
    QFETCH(int, index);
    QCOMPARE(int(Enc::nearestGrey(colour)), index);
    // The quick lookup and the plain search must agree on each row, ties included.
    QCOMPARE(int(Enc::nearestGreySearch(colour)), index);
}

void tst_FrameBufferEncoder::greyTableMatchesSearchForEveryColour()
{
    // Each possible channel sum is turned into one colour by filling red, then green, then blue:
    // 600 becomes 255, 255, 90. The grey must depend on the sum alone for the table to be valid.
    for (int sum = 0; sum <= 765; ++sum)
        QCOMPARE(Enc::greyOfSum(sum), Enc::nearestGrey(qRgb(qMin(sum, 255), qBound(0, sum - 255, 255), qMax(0, sum - 510))));
    for (int r = 0; r < 256; ++r)
        for (int g = 0; g < 256; ++g)
            for (int b = 0; b < 256; ++b) {
                const QRgb c = qRgb(r, g, b);
                // Runs for all 16.7 million colours, so the message is built only for one that
                // differs.
                if (Enc::nearestGrey(c) != Enc::nearestGreySearch(c))
                    QFAIL(qPrintable(QStringLiteral("differs at %1,%2,%3").arg(r).arg(g).arg(b)));
            }
}

void tst_FrameBufferEncoder::pixelLayout_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<QRgb>("colour");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("1 red") << 1 << qRgb(255, 0, 0) << QByteArray::fromHex("f800");
    QTest::newRow("1 green") << 1 << qRgb(0, 255, 0) << QByteArray::fromHex("07e0");
    QTest::newRow("1 blue") << 1 << qRgb(0, 0, 255) << QByteArray::fromHex("001f");
    QTest::newRow("1 white") << 1 << qRgb(255, 255, 255) << QByteArray::fromHex("ffff");
    // Five bits of red, six of green, five of blue, high byte first: 100 >> 3 = 12, 150 >> 2 = 37
    // and 200 >> 3 = 25 pack to 0x64b9.
    QTest::newRow("1 100,150,200") << 1 << qRgb(100, 150, 200) << QByteArray::fromHex("64b9");
    // Models 2 to 4 share one format: a whole byte per pixel holding the grey index.
    for (int model = 2; model <= 4; ++model) {
        QTest::addRow("%d red", model) << model << qRgb(255, 0, 0) << QByteArray::fromHex("05");
        QTest::addRow("%d white", model) << model << qRgb(255, 255, 255) << QByteArray::fromHex("0f");
        QTest::addRow("%d 100,150,200", model) << model << qRgb(100, 150, 200) << QByteArray::fromHex("09");
    }
    QTest::newRow("5 100,150,200") << 5 << qRgb(100, 150, 200) << QByteArray::fromHex("6496c8");
    QTest::newRow("5 red") << 5 << qRgb(255, 0, 0) << QByteArray::fromHex("ff0000");
}

void tst_FrameBufferEncoder::pixelLayout()
{
    QFETCH(int, model);
    QFETCH(QRgb, colour);
    QFETCH(QByteArray, wire);

    Enc::Frame frame;
    QCOMPARE(Enc::Png_toBmp(solidPng(2, 1, colour), 0, 0, 10, 10, model, frame), Enc::Converted);
    QCOMPARE(frame.bpp, wire.size());
    // Two pixels side by side with nothing between or after them: rows in a Frame are not padded.
    QCOMPARE(frame.pixels, wire + wire);

    // A grey source image takes the grey path of the converter; same result for a grey colour.
    QImage grey(1, 1, QImage::Format_Grayscale8);
    grey.fill(qRgb(128, 128, 128));
    // The frame is used a second time, so the two pixels of the first conversion must be gone from
    // it.
    QCOMPARE(Enc::Png_toBmp(png(grey), 0, 0, 10, 10, model, frame), Enc::Converted);
    QByteArray expected(frame.bpp, '\0');
    Enc::putPixel(expected.data(), qRgb(128, 128, 128), model);
    QCOMPARE(frame.pixels, expected);
}

void tst_FrameBufferEncoder::updateSize_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QList<qint64>>("rowsOfTiles");
    // 20 rows of 15 tiles of 513 bytes.
    QTest::newRow("240x320 model 1") << 1 << 240 << 320 << qint64(153916) << QList<qint64>();
    // Three rows of 4807 bytes, a last row of 607.
    QTest::newRow("100x50 model 5") << 5 << 100 << 50 << qint64(16 + 3 * 4807 + 607)
                                    << QList<qint64>{4807, 4807, 4807, 607};
    // The leading 16 bytes are the update header (4) and the rectangle header (12); each tile then
    // adds one sub-encoding byte before its pixels.
    QTest::newRow("16x16 grey: one tile") << 2 << 16 << 16 << qint64(16 + 1 + 256) << QList<qint64>{257};
    // The 17th column needs a tile of its own: (1 + 16) + (1 + 1) = 19 bytes for the row, 35 with
    // the headers.
    QTest::newRow("17x1 grey: two tiles") << 3 << 17 << 1 << qint64(35) << QList<qint64>{19};
}

void tst_FrameBufferEncoder::updateSize()
{
    QFETCH(int, model);
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(qint64, bytes);
    QFETCH(QList<qint64>, rowsOfTiles);

    Enc::Frame frame;
    QCOMPARE(Enc::Png_toBmp(png(patterned(w, h)), 0, 0, w, h, model, frame), Enc::Converted);
    const QByteArray update = Enc::buildUpdate(frame);
    QCOMPARE(qint64(update.size()), bytes);
    QCOMPARE(Enc::updateSize(w, h, Enc::bytesPerPixel(model)), bytes);
    // Message type 0, a padding byte, a count of one rectangle, then x and y of 0, followed by the
    // size and the encoding.
    QCOMPARE(update.left(16).toHex(), (QByteArray::fromHex("00000001 00000000") + [&] {
                 QByteArray b(8, '\0');
                 qToBigEndian<quint16>(quint16(w), b.data());
                 qToBigEndian<quint16>(quint16(h), b.data() + 2);
                 // The last byte of the four-byte encoding number; 5 is Hextile in RFB.
                 b[7] = 5;
                 return b;
             }()).toHex());

    // Each row of tiles has the size of its tiles: sub-encoding bytes plus pixels.
    const int bpp = Enc::bytesPerPixel(model);
    // Rows of the table that give no sizes skip this loop.
    for (int row = 0; row < rowsOfTiles.size(); ++row) {
        // The last row of tiles may be lower: for a height of 50, the fourth has 50 - 48 = 2
        // lines.
        const int th = qMin(16, h - 16 * row);
        const int tiles = (w + 15) / 16;
        QCOMPARE(qint64(tiles + w * th * bpp), rowsOfTiles.at(row));
    }
}

void tst_FrameBufferEncoder::exactBytesOfTwoTiles()
{
    QImage image(17, 1, QImage::Format_RGB32);
    // Multiples of 16 hit the greys exactly, so pixel x becomes index x up to 15. Pixel 16 starts
    // again at 0 and is alone in the second tile.
    for (int x = 0; x < 17; ++x)
        image.setPixel(x, 0, qRgb(16 * (x % 16), 16 * (x % 16), 16 * (x % 16)));
    Enc::Frame frame;
    QCOMPARE(Enc::Png_toBmp(png(image), 3, 4, 320, 240, 4, frame), Enc::Converted);
    // One rectangle at 3,4, 17 wide and 1 high, in encoding 5. Each tile opens with 01, the
    // Hextile mark for raw pixels, so the second is just 01 and 00.
    const QByteArray expected = QByteArray::fromHex("00000001" "00030004" "00110001" "00000005"
                                                    "01" "000102030405060708090a0b0c0d0e0f"
                                                    "01" "00");
    QCOMPARE(Enc::buildUpdate(frame).toHex(), expected.toHex());
}

void tst_FrameBufferEncoder::decodesBackToTheConvertedPicture_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<bool>("byteByByte");
    QTest::addColumn<bool>("greySource");
    for (int model = 1; model <= 5; ++model) {
        QTest::addRow("model %d", model) << model << false << false;
        QTest::addRow("model %d, grey source", model) << model << false << true;
    }
    QTest::newRow("model 1, one byte at a time") << 1 << true << false;
}

void tst_FrameBufferEncoder::decodesBackToTheConvertedPicture()
{
    QFETCH(int, model);
    QFETCH(bool, byteByByte);
    QFETCH(bool, greySource);

    // 37 x 21 leaves a rest of 5 in both directions, so there are narrow tiles at the right, low
    // ones at the bottom and one that is both.
    const QImage source = greySource ? patterned(37, 21).convertToFormat(QImage::Format_Grayscale8)
                                     : patterned(37, 21);
    // Makes sure that the PNG round trip keeps the format; otherwise the grey rows would quietly
    // test the colour path.
    QCOMPARE(QImage::fromData(png(source)).format(), greySource ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    Enc::Frame frame;
    QCOMPARE(Enc::Png_toBmp(png(source), 5, 2, 64, 32, model, frame), Enc::Converted);
    const QByteArray update = Enc::buildUpdate(frame);
    // The one-pass encoder gives the same bytes, also into a reused buffer.
    QByteArray direct(7, 'x');
    Enc::Frame geometry;
    QCOMPARE(Enc::encodeUpdate(png(source), 5, 2, 64, 32, model, direct, &geometry), Enc::Converted);
    QCOMPARE(direct.toHex(), update.toHex());
    QCOMPARE(QRect(geometry.x, geometry.y, geometry.w, geometry.h), QRect(5, 2, 37, 21));
    // Clipped at the left and top: 20 - 3 = 17 columns and 17 - 1 = 16 lines are left, so tiles
    // must be counted from the first visible pixel. The geometry argument is left out here.
    QCOMPARE(Enc::encodeUpdate(png(source.copy(0, 0, 20, 17)), -3, -1, 64, 32, model, direct), Enc::Converted);
    Enc::Png_toBmp(png(source.copy(0, 0, 20, 17)), -3, -1, 64, 32, model, frame);
    QCOMPARE(direct.toHex(), Enc::buildUpdate(frame).toHex());
    Enc::Png_toBmp(png(source), 5, 2, 64, 32, model, frame);

    const QByteArray stream = viewerPreamble(model, 64, 32) + update;

    RfbViewerReader viewer(model);
    if (byteByByte) {
        // Puts a break at each position of the stream, so the reader has to carry half-received
        // fields from one call to the next.
        for (char c : stream)
            viewer.feed(QByteArray(1, c));
    } else {
        viewer.feed(stream);
    }
    QVERIFY2(!viewer.failed(), qPrintable(viewer.error()));
    QCOMPARE(viewer.updates().size(), 1);
    // The reader's byte count for an update leaves out what came before it.
    QCOMPARE(viewer.updates().first().bytes, qint64(stream.size() - viewerPreamble(model, 64, 32).size()));

    const int bpp = Enc::bytesPerPixel(model);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 64; ++x) {
            // Outside the picture's rectangle, the viewer's screen must still be black.
            QRgb expected = qRgb(0, 0, 0);
            if (x >= 5 && y >= 2 && x - 5 < 37 && y - 2 < 21) {
                char wire[3];
                // The source colour is taken through the wire format and back, since models 1 to 4
                // lose detail and the decoded picture cannot equal the source. Three bytes are
                // enough for the widest format.
                Enc::putPixel(wire, source.pixel(x - 5, y - 2), model);
                expected = PhoneModel::colourOf(reinterpret_cast<uchar *>(wire), model);
                Q_UNUSED(bpp);
            }
            if (viewer.picture().pixel(x, y) != expected)
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2").arg(x).arg(y)));
        }
    }
}

void tst_FrameBufferEncoder::clipping_data()
{
    QTest::addColumn<int>("imageW");
    QTest::addColumn<int>("imageH");
    QTest::addColumn<int>("frameX");
    QTest::addColumn<int>("frameY");
    QTest::addColumn<QRect>("sent");     // on the screen; empty: nothing sent
    QTest::addColumn<QPoint>("firstPixel"); // image pixel at the top-left of what is sent
    // Screen 240 x 160 throughout.
    QTest::newRow("fits") << 50 << 40 << 10 << 20 << QRect(10, 20, 50, 40) << QPoint(0, 0);
    QTest::newRow("larger than the screen") << 300 << 200 << 0 << 0 << QRect(0, 0, 240, 160) << QPoint(0, 0);
    // Only 240 - 100 = 140 columns fit, although the image is no wider than the screen.
    QTest::newRow("screen-wide at x 100") << 240 << 160 << 100 << 0 << QRect(100, 0, 140, 160) << QPoint(0, 0);
    QTest::newRow("reaching below") << 20 << 100 << 0 << 150 << QRect(0, 150, 20, 10) << QPoint(0, 0);
    // A negative position cuts the image's own first columns and lines: 50 - 10 = 40 by 50 - 5 =
    // 45 are left, starting at image pixel 10,5.
    QTest::newRow("left of and above the screen") << 50 << 50 << -10 << -5 << QRect(0, 0, 40, 45) << QPoint(10, 5);
    QTest::newRow("at the right edge") << 10 << 10 << 240 << 0 << QRect() << QPoint();
    // Cut to the 16 bits of the wire's field, 65536 would become 0 and the image would appear at
    // the left edge.
    QTest::newRow("x 65536") << 10 << 10 << 65536 << 0 << QRect() << QPoint();
    QTest::newRow("wholly above") << 10 << 10 << 0 << -10 << QRect() << QPoint();
    QTest::newRow("last pixel") << 10 << 10 << 239 << 159 << QRect(239, 159, 1, 1) << QPoint(0, 0);
}

void tst_FrameBufferEncoder::clipping()
{
    QFETCH(int, imageW);
    QFETCH(int, imageH);
    QFETCH(int, frameX);
    QFETCH(int, frameY);
    QFETCH(QRect, sent);
    QFETCH(QPoint, firstPixel);

    const QImage image = patterned(imageW, imageH);
    Enc::Frame frame;
    // Model 5 sends red, green and blue unchanged, so the frame's bytes can be compared with the
    // image directly.
    const Enc::Result result = Enc::Png_toBmp(png(image), frameX, frameY, 240, 160, 5, frame);
    if (sent.isEmpty()) {
        QCOMPARE(result, Enc::OutsideScreen);
        return;
    }
    QCOMPARE(result, Enc::Converted);
    QCOMPARE(QRect(frame.x, frame.y, frame.w, frame.h), sent);
    QCOMPARE(frame.pixels.size(), sent.width() * sent.height() * 3);
    const QRgb c = image.pixel(firstPixel);
    QCOMPARE(frame.pixels.left(3), QByteArray().append(char(qRed(c))).append(char(qGreen(c))).append(char(qBlue(c))));
    // The last pixel shows that the right and bottom cuts and the step from line to line are
    // right, which the first pixel alone would not.
    const QRgb last = image.pixel(firstPixel + QPoint(sent.width() - 1, sent.height() - 1));
    QCOMPARE(frame.pixels.right(3), QByteArray().append(char(qRed(last))).append(char(qGreen(last))).append(char(qBlue(last))));
}

void tst_FrameBufferEncoder::refusedImages_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("result");
    QTest::newRow("empty") << QByteArray() << int(Enc::NoImage);
    QTest::newRow("not an image") << QByteArray("this is no picture at all") << int(Enc::NoImage);
    // Sixty bytes still hold the whole header, which ends at byte 33, so the size can be read and
    // the refusal has to come from the missing picture data.
    QTest::newRow("cut-off PNG") << solidPng(40, 40, qRgb(9, 9, 9)).left(60) << int(Enc::NoImage);
    // The limit of 4096 holds for each side on its own; this picture has only 4097 pixels in all.
    QTest::newRow("4097 wide") << solidPng(4097, 1, qRgb(1, 1, 1)) << int(Enc::TooLarge);
    QTest::newRow("4097 high") << solidPng(1, 4097, qRgb(1, 1, 1)) << int(Enc::TooLarge);
    QTest::newRow("4096 square is decoded") << solidPng(4096, 4096, qRgb(1, 1, 1)) << int(Enc::Converted);
    // The data behind the header is that of a 2 x 2 picture. TooLarge, rather than NoImage, means
    // that the claimed size was judged before the pixels were decoded.
    QTest::newRow("header claims 30000 x 30000") << pngClaiming(30000, 30000) << int(Enc::TooLarge);
}

void tst_FrameBufferEncoder::refusedImages()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, result);
    Enc::Frame frame;
    QCOMPARE(int(Enc::Png_toBmp(bytes, 0, 0, 320, 240, 1, frame)), result);
    // A side of 4096 is still accepted, and the picture is then clipped to the screen.
    if (result == Enc::Converted)
        QCOMPARE(QSize(frame.w, frame.h), QSize(320, 240));
}

void tst_FrameBufferEncoder::slideConvertedOncePerModel()
{
    // Phones of two models coming back in turn: each model's slide is
    // converted once and the same bytes are handed out after that, so a
    // fresh conversion shows as bytes of their own.
    struct Model
    {
        int model;
        QSize screen;
        QByteArray picture;
        // Copies of a QByteArray share one buffer. Holding them here keeps that buffer in use, so
        // a later conversion cannot land at the same address and pass for a reused one.
        QList<QByteArray> updates;
    };
    QList<Model> models{{3, QSize(240, 160), solidPng(200, 100, qRgb(0, 0, 255)), {}},
                        {5, QSize(320, 240), solidPng(300, 200, qRgb(0, 255, 0)), {}}};
    // The models take turns, so remembering only the latest conversion would not be enough to
    // pass.
    for (int round = 0; round < 3; ++round) {
        for (Model &m : models) {
            QByteArray update;
            Enc::Frame geometry;
            QCOMPARE(SlideUpdates::update(m.picture, m.screen.width(), m.screen.height(), m.model, update, geometry),
                     Enc::Converted);
            QVERIFY(!update.isEmpty());
            m.updates.append(update);
        }
    }
    for (const Model &m : qAsConst(models)) {
        QByteArray own;
        Enc::Frame geometry;
        QCOMPARE(Enc::encodeUpdate(m.picture, 0, 0, m.screen.width(), m.screen.height(), m.model, own, &geometry),
                 Enc::Converted);
        for (const QByteArray &update : m.updates) {
            QCOMPARE(update, own);
            // Equal addresses, not just equal bytes, show that nothing was converted again.
            // constData does not detach the shared buffer, so asking for the address leaves it
            // shared.
            QVERIFY(update.constData() == m.updates.first().constData());
        }
    }
    // A changed slide is converted anew.
    QByteArray changed;
    Enc::Frame geometry;
    const QByteArray white = solidPng(200, 100, qRgb(255, 255, 255));
    QCOMPARE(SlideUpdates::update(white, 240, 160, 3, changed, geometry), Enc::Converted);
    // Same model and screen as the first slide, so only the picture differs. The old buffer is
    // still held in updates, which makes a different address a sure sign of new bytes.
    QVERIFY(changed.constData() != models.first().updates.first().constData());
    QVERIFY(changed != models.first().updates.first());
}

// No application object is created, so code under test here has to work without one.
QTEST_APPLESS_MAIN(tst_FrameBufferEncoder)
#include "tst_framebufferencoder.moc"
