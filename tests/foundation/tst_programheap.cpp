#include "residentmemory.h"

#include <QProcess>
#include <QSemaphore>
#include <QtTest>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <sched.h>

#ifdef LUMEPORT_ALLOCATOR_JEMALLOC
#include <jemalloc/jemalloc.h>
#endif

// The allocator the programs link: freed memory leaves the process without the
// program doing anything for it, and the operator's settings and the CPUs the
// process may run on decide how it is set up.
class tst_ProgramHeap : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void freedPagesLeaveTheProcess();
    void settings_data();
    void settings();
};

namespace {

// Set in the copy of this program that only prints its allocator's settings.
const char PrintSettings[] = "PROGRAMHEAP_PRINT_SETTINGS";

int printSettings()
{
#ifdef LUMEPORT_ALLOCATOR_JEMALLOC
    unsigned arenas = 0;
    bool background = false;
    size_t size = sizeof arenas;
    mallctl("opt.narenas", &arenas, &size, nullptr, 0);
    size = sizeof background;
    mallctl("opt.background_thread", &background, &size, nullptr, 0);
    std::printf("%u %d\n", arenas, background ? 1 : 0);
#endif
    return 0;
}

QList<int> cpusOfThisProcess()
{
    QList<int> cpus;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set))
                cpus << c;
    return cpus;
}

} // namespace

void tst_ProgramHeap::initTestCase()
{
#if !defined(LUMEPORT_ALLOCATOR_JEMALLOC) && !defined(LUMEPORT_ALLOCATOR_MIMALLOC)
    QSKIP("The programs keep the C library's allocator, or a sanitizer's stands in for it");
#endif
}

void tst_ProgramHeap::freedPagesLeaveTheProcess()
{
    // A burst of 256 MiB on a thread that then stays idle, as a phone's
    // thread does between its phone's keys; the last block stays in use past
    // the rest, as a live session's buffer would. The test's own thread only
    // reads its memory figure.
    const qint64 before = residentKiB();
    qint64 peak = -1;
    QSemaphore freed;
    QSemaphore done;
    std::vector<char *> blocks;
    std::thread idle([&] {
        for (int i = 0; i < 4096; ++i) {
            blocks.push_back(static_cast<char *>(std::malloc(64 * 1024)));
            std::memset(blocks.back(), 1, 64 * 1024);
        }
        peak = residentKiB();
        for (size_t i = 0; i + 1 < blocks.size(); ++i)
            std::free(blocks[i]);
        freed.release();
        done.acquire();
        std::free(blocks.back());
    });
    const auto end = qScopeGuard([&] {
        done.release();
        idle.join();
    });
    freed.acquire();
    QVERIFY2(peak > before + 200 * 1024, qPrintable(QStringLiteral("%1 -> %2 KiB").arg(before).arg(peak)));

    QTRY_VERIFY2_WITH_TIMEOUT(residentKiB() < before + 64 * 1024,
                              "freed pages stay in the process while its threads do nothing", 30000);
}

void tst_ProgramHeap::settings_data()
{
    QTest::addColumn<int>("cpus");             // the child may run on so many of ours; 0: all
    QTest::addColumn<QByteArray>("operators"); // MALLOC_CONF
    QTest::addColumn<int>("arenas");           // 0: one per CPU it may run on
    QTest::addColumn<bool>("background");      // freed pages returned by the allocator's own threads

    QTest::newRow("all our CPUs") << 0 << QByteArray() << 0 << true;
    QTest::newRow("one CPU") << 1 << QByteArray() << 0 << true;
    QTest::newRow("operator's arenas") << 0 << QByteArray("narenas:3") << 3 << true;
    QTest::newRow("operator's purging") << 0 << QByteArray("background_thread:false") << 0 << false;
}

void tst_ProgramHeap::settings()
{
#ifndef LUMEPORT_ALLOCATOR_JEMALLOC
    QSKIP("Settings of the other allocator");
#endif
    QFETCH(int, cpus);
    QFETCH(QByteArray, operators);
    QFETCH(int, arenas);
    QFETCH(bool, background);

    const QList<int> ours = cpusOfThisProcess();
    QVERIFY(!ours.isEmpty());
    const int allowed = cpus > 0 ? cpus : ours.size();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(PrintSettings), QStringLiteral("1"));
    env.remove(QStringLiteral("MALLOC_CONF"));
    if (!operators.isEmpty())
        env.insert(QStringLiteral("MALLOC_CONF"), QString::fromLatin1(operators));
    child.setProcessEnvironment(env);
    QStringList cpuList;
    for (int c : ours.mid(0, allowed))
        cpuList << QString::number(c);
    child.start(QStringLiteral("taskset"),
                {QStringLiteral("-c"), cpuList.join(QLatin1Char(',')), QCoreApplication::applicationFilePath()});
    QVERIFY2(child.waitForFinished(30000), qPrintable(child.errorString()));
    const QList<QByteArray> seen = child.readAllStandardOutput().trimmed().split(' ');
    QCOMPARE(seen.size(), 2);
    QVERIFY2(seen.at(0).toInt() == (arenas > 0 ? arenas : allowed),
             qPrintable(QStringLiteral("%1 arenas on %2 CPUs, not one per CPU the process may run on or as the "
                                       "operator set")
                            .arg(QString::fromLatin1(seen.at(0)))
                            .arg(allowed)));
    QVERIFY2((seen.at(1) == "1") == background, "freed pages not returned by the allocator's threads as set");
}

int main(int argc, char *argv[])
{
    if (qEnvironmentVariableIsSet(PrintSettings))
        return printSettings();
    QCoreApplication app(argc, argv);
    tst_ProgramHeap test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_programheap.moc"
