#include "ctcpserver.h"
#include "ctcpthread.h"
#include "database.h"
#include "phonecontrolchannel.h"
#include "phonecredentials.h"
#include "phoneeventdispatcher.h"
#include "phoneserverset.h"
#include "programdir.h"
#include "qmsgheader.h"
#include "records.h"
#include "startup.h"
#include "testdatabases.h"
#include "threadsafetestlog.h"
#include "xmldomparsercfg.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <glib.h>

#include <atomic>
#include <functional>

// The server's application as start-up makes it, over a real phones port:
// while a dialog of the console runs GLib's own loop, as the native dialogs
// of a GTK platform theme do, a new phone still gets its list; the phones'
// threads get loops of the program's own, chosen without a change to the
// environment.
class tst_DialogLoop : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void phoneServedWhileGlibLoopRuns();
    void environmentUnchanged();
    void phoneThreadsKeepOffGlib_data();
    void phoneThreadsKeepOffGlib();

private:
    QTemporaryDir m_dir;
    QScopedPointer<CTcpServer> m_phones;
};

static const QByteArray user = "phone";
static const QByteArray password = "dialog-loop-secret";

void tst_DialogLoop::initTestCase()
{
    useThreadSafeTestLog();
    QVERIFY(m_dir.isValid());
    setProgramDir(m_dir.path());
    QVERIFY(TestDatabases::create(m_dir.path(), QStringLiteral("lumeport.db"), QStringLiteral("lumeport.sql")));
    QVERIFY(TestDatabases::create(m_dir.path(), QStringLiteral("sessions.db"), QStringLiteral("sessions.sql")));
    QVERIFY(openServerForPhones(user, password));
    m_phones.reset(new CTcpServer);
    QVERIFY(m_phones->listen(QHostAddress::AnyIPv4, 0));
}

void tst_DialogLoop::cleanupTestCase()
{
    QTRY_COMPARE_WITH_TIMEOUT(CTcpServer::controlSessionCount(), 0, 10000);
    m_phones.reset();
}

// Runs GLib's main loop on the main thread's context, as gtk_dialog_run does
// for a modal native dialog, until done() holds or ms have passed.
static void runGlibLoop(const std::function<bool()> &done, int ms)
{
    struct State
    {
        GMainLoop *loop;
        std::function<bool()> done;
        QElapsedTimer clock;
        int ms;
    } state {g_main_loop_new(nullptr, FALSE), done, {}, ms};
    state.clock.start();
    g_timeout_add(10, [](gpointer data) -> gboolean {
        auto *s = static_cast<State *>(data);
        if (!s->done() && s->clock.elapsed() < s->ms)
            return G_SOURCE_CONTINUE;
        g_main_loop_quit(s->loop);
        return G_SOURCE_REMOVE;
    }, &state);
    g_main_loop_run(state.loop);
    g_main_loop_unref(state.loop);
}

void tst_DialogLoop::phoneServedWhileGlibLoopRuns()
{
    // The phone lives on a thread of its own: only the server waits on the
    // main thread.
    QThread phoneThread;
    phoneThread.start();
    QObject phoneSide;
    phoneSide.moveToThread(&phoneThread);
    PhoneControlChannel *phone = nullptr;
    std::atomic<bool> listed {false};
    QMetaObject::invokeMethod(&phoneSide, [&] {
        phone = new PhoneControlChannel({user, password, "0004F2A1B226"});
        connect(phone, &PhoneControlChannel::listReceived, phone, [&listed] { listed = true; });
    }, Qt::BlockingQueuedConnection);

    // The dialog opens from an event, as from the console's menu, and stays
    // open until the phone has its list (twenty seconds at the most).
    bool loopRan = false;
    bool listedWhileOpen = false;
    QTimer::singleShot(0, this, [&] {
        const quint16 port = m_phones->serverPort();
        QMetaObject::invokeMethod(phone, [phone, port] { phone->connectTo(QStringLiteral("127.0.0.1"), port); });
        runGlibLoop([&listed] { return listed.load(); }, 20000);
        listedWhileOpen = listed;
        loopRan = true;
    });
    QTRY_VERIFY_WITH_TIMEOUT(loopRan, 30000);

    QMetaObject::invokeMethod(phone, [phone] { delete phone; }, Qt::BlockingQueuedConnection);
    phoneThread.quit();
    QVERIFY(phoneThread.wait(10000));
    QVERIFY2(listedWhileOpen, "the phone got no list while the dialog's loop ran");
}

// As the process had it before the application was made, and after.
static QStringList environmentBefore;
static QStringList environmentAfter;

static QStringList environment()
{
    QStringList variables = QProcessEnvironment::systemEnvironment().toStringList();
    variables.sort();
    return variables;
}

void tst_DialogLoop::environmentUnchanged()
{
    // GLib's threads may run by then and read it; child processes inherit it.
    QCOMPARE(environmentAfter, environmentBefore);
}

void tst_DialogLoop::phoneThreadsKeepOffGlib_data()
{
    QTest::addColumn<CTcpThread::Loop>("loop");
    QTest::addColumn<PhoneEventDispatcher::Wake>("wake");
    QTest::newRow("descriptors plenty") << CTcpThread::LoopWithDescriptor << PhoneEventDispatcher::WakeByDescriptor;
    QTest::newRow("descriptors short") << CTcpThread::LoopWithoutDescriptor << PhoneEventDispatcher::WakeBySignal;
}

void tst_DialogLoop::phoneThreadsKeepOffGlib()
{
    QFETCH(CTcpThread::Loop, loop);
    QFETCH(PhoneEventDispatcher::Wake, wake);
    // No socket: the thread ends at once, having looked at its loop.
    QPointer<CTcpThread> thread = new CTcpThread(-1, nullptr, loop);
    QByteArray name;
    int woken = -1;
    connect(thread.data(), &QThread::started, thread.data(), [&name, &woken] {
        QAbstractEventDispatcher *own = QAbstractEventDispatcher::instance();
        name = own->metaObject()->className();
        if (auto *phones = qobject_cast<PhoneEventDispatcher *>(own))
            woken = phones->wake();
    }, Qt::DirectConnection);
    thread->start();
    QTRY_VERIFY_WITH_TIMEOUT(thread.isNull(), 10000);
    QCOMPARE(name, QByteArray("PhoneEventDispatcher"));
    QCOMPARE(woken, int(wake));
}

int main(int argc, char *argv[])
{
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    environmentBefore = environment();
    const auto app = createApplication(argc, argv);
    environmentAfter = environment();
    app->setQuitOnLastWindowClosed(false);
    tst_DialogLoop test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_dialogloop.moc"
