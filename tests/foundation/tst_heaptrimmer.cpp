#include "heapsanitizers.h"
#include "heaptrimmer.h"
#include "residentmemory.h"

#include <QtTest>

#include <cstdlib>
#include <cstring>
#include <vector>

// When the server hands the heap's free pages back to the kernel: on a heap
// whose figures the test sets look by look, and on this process's own heap
// after a burst.
class tst_HeapTrimmer : public QObject
{
    Q_OBJECT

private slots:
    void trimsOnceBurstIsOver_data();
    void trimsOnceBurstIsOver();
    void quietWhileInUseStandsStill();
    void freedPagesLeaveTheProcess();
};

using Figures = QList<qint64>;
using Trims = QList<bool>;

void tst_HeapTrimmer::trimsOnceBurstIsOver_data()
{
    // MiB in use and MiB kept free (counting pages already handed back), at
    // the start and at each look; whether that look trims.
    QTest::addColumn<Figures>("inUse");
    QTest::addColumn<Figures>("kept");
    QTest::addColumn<Trims>("trims");

    QTest::newRow("burst over") << Figures{40, 40, 900, 60, 60} << Figures{0, 0, 0, 800, 800}
                                << Trims{false, false, true, false};
    QTest::newRow("burst over before the first look") << Figures{40, 41, 41} << Figures{0, 800, 800}
                                                      << Trims{true, false};
    QTest::newRow("still growing") << Figures{40, 40, 200, 400, 800} << Figures{100, 100, 100, 100, 200}
                                   << Trims{false, false, false, false};
    QTest::newRow("idle stir within a sixteenth") << Figures{160, 160, 170, 170} << Figures{0, 0, 20, 20}
                                                  << Trims{false, true, false};
    QTest::newRow("growth past a sixteenth") << Figures{160, 160, 171} << Figures{0, 0, 20} << Trims{false, false};
    QTest::newRow("little freed") << Figures{60, 60, 60, 60, 60} << Figures{100, 100, 115, 116, 116}
                                  << Trims{false, false, true, false};
    QTest::newRow("freed again after reuse") << Figures{60, 60, 60, 300, 60} << Figures{20, 20, 400, 150, 400}
                                             << Trims{false, true, false, true};
}

void tst_HeapTrimmer::trimsOnceBurstIsOver()
{
    QFETCH(Figures, inUse);
    QFETCH(Figures, kept);
    QFETCH(Trims, trims);

    const qint64 MiB = 1024 * 1024;
    int look = 0;
    int released = 0;
    HeapTrimmer::Heap heap {[&] { return inUse.value(qMin(look, inUse.size() - 1)) * MiB; },
                            [&] { return kept.value(qMin(look, kept.size() - 1)) * MiB; }, [&] { ++released; }};
    Trims seen;
    {
        HeapTrimmer trimmer(1, heap);
        look = 1;
        connect(&trimmer, &HeapTrimmer::looked, this, [&](bool trimmed) {
            seen << trimmed;
            ++look;
        });
        QTRY_VERIFY(seen.size() >= trims.size());
    }
    QCOMPARE(seen.mid(0, trims.size()), trims);
    QCOMPARE(released, int(std::count(seen.cbegin(), seen.cend(), true)));
}

void tst_HeapTrimmer::quietWhileInUseStandsStill()
{
    // MiB in use at the start and at each look; growth within a sixteenth
    // is an idle server's stir.
    const Figures inUse {40, 400, 800, 800, 810, 900, 900};
    const QList<bool> quiet {false, false, true, true, false, true};
    const qint64 MiB = 1024 * 1024;
    int look = 0;
    HeapTrimmer::Heap heap {[&] { return inUse.value(qMin(look, inUse.size() - 1)) * MiB; }, [] { return qint64(0); },
                            [] {}};
    QList<bool> seen;
    {
        HeapTrimmer trimmer(1, heap);
        look = 1;
        bool quietAtThisLook = false;
        connect(&trimmer, &HeapTrimmer::quiet, this, [&] { quietAtThisLook = true; });
        connect(&trimmer, &HeapTrimmer::looked, this, [&] {
            seen << quietAtThisLook;
            quietAtThisLook = false;
            ++look;
        });
        QTRY_VERIFY(seen.size() >= quiet.size());
    }
    QCOMPARE(seen.mid(0, quiet.size()), quiet);
}


void tst_HeapTrimmer::freedPagesLeaveTheProcess()
{
#ifdef HEAP_IS_SANITIZERS
    QSKIP("The address sanitizer's allocator stands in for the C library's heap");
#endif
    HeapTrimmer trimmer(50);
    QSignalSpy looked(&trimmer, &HeapTrimmer::looked);
    QVERIFY(looked.wait());

    // A burst of 256 MiB in blocks the heap keeps; the last one stays in use
    // and pins the rest below it, as a live session's buffer would.
    std::vector<char *> blocks;
    for (int i = 0; i < 4096; ++i) {
        blocks.push_back(static_cast<char *>(std::malloc(64 * 1024)));
        std::memset(blocks.back(), 1, 64 * 1024);
    }
    for (size_t i = 0; i + 1 < blocks.size(); ++i)
        std::free(blocks[i]);
    const auto pin = qScopeGuard([&] { std::free(blocks.back()); });
    const qint64 held = residentKiB();
    QVERIFY(held > 200 * 1024);

    QTRY_VERIFY_WITH_TIMEOUT(residentKiB() < held - 200 * 1024, 20000);
}

QTEST_GUILESS_MAIN(tst_HeapTrimmer)

#include "tst_heaptrimmer.moc"
