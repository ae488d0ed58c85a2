// Cost of turning one 320 x 240 PNG frame into a phone's RFB update, per
// pixel layout, against decoding the PNG alone and against a plain copy of
// the update's bytes. Prints its figures; run it on a quiet machine.
#include "benchframes.h"
#include "benchusage.h"
#include "framebufferencoder.h"

#include <QBuffer>
#include <QFile>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QTextStream>
#include <QVector>

#include <algorithm>
#include <functional>
#include <cstring>

namespace {

QByteArray png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A frame like the applications send: text, lines and flat areas.
QImage screenLike()
{
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(qRgb(236, 240, 244));
    QPainter p(&image);
    p.fillRect(0, 0, 320, 24, qRgb(40, 70, 140));
    p.setPen(Qt::white);
    p.drawText(6, 17, QStringLiteral("Contacts - page 1"));
    p.setPen(Qt::black);
    for (int row = 0; row < 10; ++row) {
        if (row % 2)
            p.fillRect(0, 28 + 20 * row, 320, 20, qRgb(220, 226, 234));
        p.drawText(8, 43 + 20 * row, QStringLiteral("Name %1  +49 30 %2").arg(row).arg(123456 + 7 * row));
    }
    p.setPen(qRgb(200, 80, 0));
    p.drawEllipse(250, 60, 50, 50);
    return image;
}

// Median over many short rounds, the candidates measured in turn within
// each round so that a busy machine slows them alike.
QVector<double> medianMicros(const QVector<std::function<void()>> &work, int iterations, int rounds = 41)
{
    QVector<QVector<double>> samples(work.size());
    for (int round = 0; round < rounds; ++round) {
        for (int w = 0; w < work.size(); ++w) {
            QElapsedTimer t;
            t.start();
            for (int i = 0; i < iterations; ++i)
                work[w]();
            samples[w].append(double(t.nsecsElapsed()) / 1000.0 / iterations);
        }
    }
    QVector<double> medians;
    for (QVector<double> &s : samples) {
        std::sort(s.begin(), s.end());
        medians.append(s.at(s.size() / 2));
    }
    return medians;
}

volatile int sink = 0;

} // namespace

static const char Usage[] =
    "usage: bench_encoder\n"
    "  Cost of turning one 320 x 240 PNG frame into a phone's RFB update, per pixel\n"
    "  layout, against decoding alone and a plain copy. Takes no arguments.\n";

int main(int argc, char *argv[])
{
    if (printUsageIfAsked(argc, argv, Usage))
        return 0;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv); // fonts for the rendered frame
    QTextStream out(stdout);
    const int iterations = 20;

    struct Source { const char *name; QByteArray bytes; };
    const QList<Source> sources = {
        {"rendered screen (RGB)", png(screenLike())},
        // The bytes bench_relay sends through the server: its "encoder alone".
        {"relay frame 0 (RGB)", relayFramePng(0)},
        {"relay frame 1 (RGB)", relayFramePng(1)},
        {"photo slide (RGB)", [] {
             QFile f(QStringLiteral(LUMEPORT_SOURCE_DIR "/resources/slides/slide5.png"));
             f.open(QIODevice::ReadOnly);
             return f.readAll();
         }()},
        {"grey slide", [] {
             QFile f(QStringLiteral(LUMEPORT_SOURCE_DIR "/resources/slides/slide4.png"));
             f.open(QIODevice::ReadOnly);
             return f.readAll();
         }()},
    };
    struct Layout { const char *name; int model; };
    const QList<Layout> layouts = {{"16-bit (model 1)", 1}, {"grey (models 2-4)", 2}, {"24-bit (model 5)", 5}};

    out << "Frame 320 x 240; median of 41 rounds of " << iterations << " runs; microseconds per frame\n";
    bool allWithinTarget = true;
    for (const Source &s : sources) {
        out << "\n" << s.name << ", PNG " << s.bytes.size() << " bytes\n";
        const auto decodeOnly = [&] {
            QByteArray data(s.bytes);
            QBuffer buffer(&data);
            buffer.open(QIODevice::ReadOnly);
            QImageReader reader(&buffer);
            QImage image;
            reader.read(&image);
            sink += image.width();
        };
        const QImage decoded = QImage::fromData(s.bytes);
        for (const Layout &l : layouts) {
            QByteArray update;
            FrameBufferEncoder::encodeUpdate(s.bytes, 0, 0, 320, 240, l.model, update);
            QByteArray copy(update.size(), '\0');
            QByteArray reused;
            const QVector<double> t = medianMicros({
                decodeOnly,
                [&] { // the whole path of one frame, as the screen session runs it while frames come
                    FrameBufferEncoder::encodeUpdate(s.bytes, 0, 0, 320, 240, l.model, reused);
                    sink += reused.size();
                },
                [&] { // converting and packing a decoded image
                    QByteArray fresh;
                    FrameBufferEncoder::encodeUpdate(decoded, 0, 0, 320, 240, l.model, fresh);
                    sink += fresh.size();
                },
                [&] { // a plain copy of the update's bytes
                    std::memcpy(copy.data(), update.constData(), size_t(update.size()));
                    sink += copy.at(update.size() / 2);
                },
            }, iterations);
            const double added = 100.0 * t[2] / t[0];
            allWithinTarget = allWithinTarget && added <= 15.0;
            out << QStringLiteral("  %1 decode %2  decode+convert+pack %3  convert+pack %4 (%5 % of decode)"
                                  "  plain copy %6  [update %7 bytes]\n")
                       .arg(QString::fromLatin1(l.name), -18)
                       .arg(t[0], 7, 'f', 1)
                       .arg(t[1], 7, 'f', 1)
                       .arg(t[2], 6, 'f', 1)
                       .arg(added, 4, 'f', 1)
                       .arg(t[3], 5, 'f', 1)
                       .arg(update.size());
        }
    }
    out << "\nTarget: convert+pack add at most 15 % to decoding: " << (allWithinTarget ? "met" : "NOT met") << "\n";
    return 0;
}
