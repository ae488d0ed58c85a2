#include "arenahugepages.h"
#include "heapsanitizers.h"
#include "residentmemory.h"

#include <QFile>
#include <QtTest>

#include <cstdlib>
#include <thread>


// The phone threads' heaps: made at start-up with their reach raised and no
// memory kept, and given 2 MB pages only while armed.
class tst_ArenaHugePages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void preparedArenasKeepNoMemory();
    void hugePagesOnlyWhileArmed();
};

namespace {

const qint64 MiB = 1024 * 1024;
const qint64 Reach = 32 * MiB;
qint64 rssBefore = -1;
qint64 rssAfter = -1;

// The mapping holding address: its size and whether the kernel may give it
// 2 MB pages.
struct Mapping
{
    qint64 bytes = -1;
    int thpEligible = -1;
};

Mapping mappingOf(const void *address)
{
    QFile f(QStringLiteral("/proc/self/smaps"));
    Mapping m;
    if (!f.open(QIODevice::ReadOnly))
        return m;
    const auto at = quintptr(address);
    bool inside = false;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const int dash = line.indexOf('-');
        const int blank = line.indexOf(' ');
        bool fromOk = false, toOk = false;
        if (dash > 0 && blank > dash) {
            const quintptr from = line.left(dash).toULongLong(&fromOk, 16);
            const quintptr to = line.mid(dash + 1, blank - dash - 1).toULongLong(&toOk, 16);
            if (fromOk && toOk) {
                if (inside)
                    break;
                inside = at >= from && at < to;
                if (inside)
                    m.bytes = qint64(to - from);
                continue;
            }
        }
        if (inside && line.startsWith("THPeligible:"))
            m.thpEligible = line.mid(12).trimmed().toInt();
    }
    return m;
}

// A block from a thread of its own: one of the prepared arenas.
Mapping blockMappingOfAnotherThread()
{
    Mapping m;
    std::thread([&m] {
        void *block = std::malloc(64 * 1024);
        m = mappingOf(block);
        std::free(block);
    }).join();
    return m;
}

QByteArray hugePageMode()
{
    QFile f(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray text = f.readAll();
    const int from = text.indexOf('[');
    const int to = text.indexOf(']');
    return from >= 0 && to > from ? text.mid(from + 1, to - from - 1) : QByteArray();
}

} // namespace

void tst_ArenaHugePages::initTestCase()
{
#ifdef HEAP_IS_SANITIZERS
    QSKIP("The address sanitizer's allocator stands in for the C library's arenas");
#endif
#ifndef __GLIBC__
    QSKIP("Arenas are the C library's");
#endif
    // Before the process starts any thread of its own.
    rssBefore = residentKiB();
    ArenaHugePages::prepare(4, Reach);
    rssAfter = residentKiB();
}

void tst_ArenaHugePages::preparedArenasKeepNoMemory()
{
    QCOMPARE(ArenaHugePages::arenaCount(), 3);
    // Growing to the reach touched a page per block; freeing handed them back.
    QVERIFY2(rssAfter - rssBefore < 1024, qPrintable(QStringLiteral("%1 -> %2 KiB").arg(rssBefore).arg(rssAfter)));
    // The reach stays writable: growing within it needs no change of the
    // mapping, one a page, while every phone thread waits on the arena.
    const Mapping m = blockMappingOfAnotherThread();
    QVERIFY2(m.bytes >= Reach, qPrintable(QString::number(m.bytes)));
}

void tst_ArenaHugePages::hugePagesOnlyWhileArmed()
{
    const QByteArray mode = hugePageMode();
    if (mode != "madvise")
        QSKIP(qPrintable(QStringLiteral("2 MB pages are \"%1\" here, not on advice").arg(QString::fromLatin1(mode))));
    // A server starts armed: after a power cut the phones come with it.
    QVERIFY(ArenaHugePages::armed());
    QCOMPARE(blockMappingOfAnotherThread().thpEligible, 1);
    ArenaHugePages::disarm();
    QVERIFY(!ArenaHugePages::armed());
    QCOMPARE(blockMappingOfAnotherThread().thpEligible, 0);
    ArenaHugePages::arm();
    QCOMPARE(blockMappingOfAnotherThread().thpEligible, 1);
}

QTEST_GUILESS_MAIN(tst_ArenaHugePages)

#include "tst_arenahugepages.moc"
