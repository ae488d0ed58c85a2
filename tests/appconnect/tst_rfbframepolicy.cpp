/*
 * Feeds hand-made screen updates to RfbFramePolicy::makeRoom() and checks which queued items are
 * left. Where an item is appended, makeRoom() is called first with the queue, the new item and the
 * session's id. frame() builds the updates, and tags() turns a queue into short strings, so that
 * the expected queue can be written out in the test table.
 */
#include "byteorder.h"
#include "cqueueitem.h"
#include "rfbframepolicy.h"

#include <QBuffer>
#include <QImage>
#include <QtTest>

// Frames queued for a phone that takes them slower than its application
// draws: the queue keeps what the phone still needs and stays bounded.
class tst_RfbFramePolicy : public QObject
{
    Q_OBJECT

private slots:
    void coveredFramesReplaced_data();
    void coveredFramesReplaced();
    void boundedBytesKeepNewest();
    void otherItemsUntouched();

private:
    static CQueueItem frame(const QString &sid, const QRect &rect, int padding = 0);
    static QStringList tags(const QList<CQueueItem> &queue);
};

// The payload is x and y as two big-endian 32-bit numbers, then a PNG. Width and height are not
// written separately, they come only from the picture. Padding goes after the PNG, so it adds
// bytes without changing the rectangle.
CQueueItem tst_RfbFramePolicy::frame(const QString &sid, const QRect &rect, int padding)
{
    QImage image(rect.size(), QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    QByteArray payload;
    appendBE32(payload, quint32(rect.x()));
    appendBE32(payload, quint32(rect.y()));
    payload += png;
    payload += QByteArray(padding, '\0'); // stands for a large picture
    return CQueueItem::make(sid, 1, FRAMEBUFFERUPDATE, payload, 2);
}

QStringList tst_RfbFramePolicy::tags(const QList<CQueueItem> &queue)
{
    QStringList out;
    for (const CQueueItem &i : queue) {
        const QRect r = RfbFramePolicy::frameRect(i);
        out << QStringLiteral("%1@%2,%3").arg(i.recipient()).arg(r.x()).arg(r.y());
    }
    return out;
}

void tst_RfbFramePolicy::coveredFramesReplaced_data()
{
    QTest::addColumn<QList<QRect>>("queued");
    QTest::addColumn<QRect>("incoming");
    QTest::addColumn<QStringList>("after");

    const QRect screen(0, 0, 320, 240);
    // Both queued frames lie inside the incoming one, so the single tag left is the incoming frame
    // itself, appended after makeRoom().
    QTest::newRow("whole screen replaces all") << QList<QRect>{screen, QRect(10, 10, 20, 20)} << screen
                                               << QStringList{"a@0,0"};
    QTest::newRow("same region replaced") << QList<QRect>{QRect(5, 5, 50, 20)} << QRect(5, 5, 50, 20)
                                          << QStringList{"a@5,5"};
    QTest::newRow("other region kept") << QList<QRect>{QRect(0, 0, 50, 20)} << QRect(100, 0, 50, 20)
                                       << QStringList{"a@0,0", "a@100,0"};
    // The queued frame spans x 0 to 49 and the new one 10 to 59, so dropping the old one would
    // lose columns 0 to 9.
    QTest::newRow("partly covered kept") << QList<QRect>{QRect(0, 0, 50, 20)} << QRect(10, 0, 50, 20)
                                         << QStringList{"a@0,0", "a@10,0"};
}

void tst_RfbFramePolicy::coveredFramesReplaced()
{
    QFETCH(QList<QRect>, queued);
    QFETCH(QRect, incoming);
    QFETCH(QStringList, after);

    QList<CQueueItem> queue;
    queue << frame(QStringLiteral("b"), QRect(0, 0, 320, 240));
    for (const QRect &r : queued)
        queue << frame(QStringLiteral("a"), r);
    const CQueueItem item = frame(QStringLiteral("a"), incoming);
    RfbFramePolicy::makeRoom(queue, item, QStringLiteral("a"));
    queue << item;
    // Another session's frames are never touched.
    QCOMPARE(tags(queue), QStringList{"b@0,0"} + after);
}

void tst_RfbFramePolicy::boundedBytesKeepNewest()
{
    QList<CQueueItem> queue;
    const int big = int(RfbFramePolicy::maxFrameBytesPerSession / 4);
    for (int i = 0; i < 12; ++i) {
        // Each frame is one pixel at its own x, so none covers another and the byte limit has to
        // do the work: twelve paddings of a quarter make three times the limit.
        const CQueueItem item = frame(QStringLiteral("a"), QRect(i, 0, 1, 1), big);
        RfbFramePolicy::makeRoom(queue, item, QStringLiteral("a"));
        queue << item;
        qint64 bytes = 0;
        for (const CQueueItem &q : qAsConst(queue))
            bytes += q.body.size();
        // The sum is taken after the append, so the bound leaves room for one more padding above
        // the limit.
        QVERIFY(bytes <= RfbFramePolicy::maxFrameBytesPerSession + big);
    }
    QCOMPARE(RfbFramePolicy::frameRect(queue.last()).x(), 11);
}

void tst_RfbFramePolicy::otherItemsUntouched()
{
    QList<CQueueItem> queue;
    queue << CQueueItem::make(QStringLiteral("a"), 1, 7, "raw bytes for the phone");
    queue << CQueueItem::make(QStringLiteral("a"), 1, FRAMEBUFFERUPDATE, "not a picture");
    // A whole-screen frame would replace queued frames of this session, but neither item is one:
    // the first has another command, the second no picture.
    const CQueueItem item = frame(QStringLiteral("a"), QRect(0, 0, 320, 240));
    QCOMPARE(RfbFramePolicy::makeRoom(queue, item, QStringLiteral("a")), 0);
    QCOMPARE(queue.size(), 2);
}

QTEST_MAIN(tst_RfbFramePolicy)
#include "tst_rfbframepolicy.moc"
