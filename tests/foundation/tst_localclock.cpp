#include "localclock.h"

#include <QDateTime>
#include <QtTest>

#include <ctime>

// The time texts the records store are worked out once a second for the
// whole process: each must still be the local time of its own moment.
class TestLocalClock : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void textOfEachMoment_data();
    void textOfEachMoment();
};

void TestLocalClock::initTestCase()
{
    // A zone whose clocks jump an hour on a whole second.
    qputenv("TZ", "Europe/Berlin");
    tzset();
}

void TestLocalClock::textOfEachMoment_data()
{
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<QString>("withMs");

    // The rows run in order, each after the one above in the same process.
    const qint64 jump = QDateTime(QDate(2021, 3, 28), QTime(1, 0), Qt::UTC).toMSecsSinceEpoch();
    QTest::newRow("last ms before the clocks go forward") << jump - 1 << "28.03.2021 01:59:59.999";
    QTest::newRow("first ms after") << jump << "28.03.2021 03:00:00.000";
    QTest::newRow("later in the same second") << jump + 987 << "28.03.2021 03:00:00.987";
    QTest::newRow("the next second") << jump + 1005 << "28.03.2021 03:00:01.005";
    QTest::newRow("back to an earlier second") << jump - 1000 << "28.03.2021 01:59:59.000";
    QTest::newRow("before the epoch") << qint64(-1) << "01.01.1970 00:59:59.999";
}

void TestLocalClock::textOfEachMoment()
{
    QFETCH(qint64, ms);
    QFETCH(QString, withMs);

    QCOMPARE(LocalClock::text(ms, LocalClock::Milliseconds), withMs);
    QCOMPARE(LocalClock::text(ms, LocalClock::Seconds), withMs.left(withMs.size() - 4));
    QCOMPARE(LocalClock::text(ms, LocalClock::Milliseconds),
             QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("dd.MM.yyyy hh:mm:ss.zzz")));
}

QTEST_GUILESS_MAIN(TestLocalClock)
#include "tst_localclock.moc"
