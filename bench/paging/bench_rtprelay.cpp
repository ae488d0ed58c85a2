/*
 * Measures how fast and how completely a pager's RTP datagrams reach listening phones through
 * PagingImpl sessions in this same process. main prepares and opens a temporary database, then
 * calls run for 1, 10 and 50 listeners. Each run rewrites the group and its numbers, opens a pager
 * and the listener sessions on a BenchMain, and starts a page. It then plays the phones itself:
 * one UDP socket sends to the group's port, and one socket per listener counts what arrives. The
 * database is open and the program folder set before the first session is made.
 */
#include "caudiothread.h"
#include "benchusage.h"
#include "pagingimpl.h"
#include "programdir.h"
#include "testdatabases.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

// Stands in for the paging main window: what the sessions connect to.
class BenchMain : public QWidget
{
    Q_OBJECT
signals:
    void sgn_rfbPointerEvent(const int appID, const QString &sessionId, const POINTEREVENT &event);
    void sgn_rfbKeyEvent(const int appID, const QString &sessionId, const KEYEVENT &event);
    void sgn_rfbFBUpdate(const int appID, const QString &sessionId, const FRAMEBUFFER_UPDATE_REQUEST &request);
    void sgn_rfbClientCutText(const int appID, const QString &sessionId, const QString &text);
    void sgn_deleteSession(const int appID, const QString &sessionId);
    void sgn_dataUpdated();
    void sgn_rfbSetCookie(const int appID, const QString &ctrlSessionId, QString &name, QString &value);
    void sgn_ctrlSessionId(const int appID, const QString &sessionId, const QString &ctrlSessionId);
    void sgn_StatusUpdate(int AppId, const QString &sessionID, int cmd_requested, int status);
public slots:
    void slt_sendMsg(QMSG_HEADER &, QByteArray &) {}
public:
    // Name and value are taken by copy because the signal wants references it may change, which a
    // literal such as "PrimeDN" could not give.
    void cookie(const QString &ctrl, QString name, QString value) { emit sgn_rfbSetCookie(4, ctrl, name, value); }
};

namespace {
// Port 0 lets the system choose. The probe closes on return, so the port is free for its real user
// but not reserved.
int freeUdpPort()
{
    QUdpSocket probe;
    probe.bind(QHostAddress(QHostAddress::LocalHost), 0);
    return probe.localPort();
}

QHostAddress phoneAddress(int i)
{
    return QHostAddress(QStringLiteral("127.0.%1.%2").arg(1 + i / 200).arg(2 + i % 200));
}

void run(int listeners, const QString &dir)
{
    const int groupPort = freeUdpPort();
    CAudioThread::receiverPort = quint16(freeUdpPort());
    // Clears the rows of the previous run first. Number 100 is the pager, with Mode 1; the
    // listeners, from 1000 up, have Mode 0.
    QString sql = QStringLiteral("DELETE FROM Groups; DELETE FROM DNs;"
                                 "INSERT INTO Groups (Id, Name, Codec, Priority, Def_Group, IPAddress, Port) VALUES"
                                 " (1, 'Floor', 0, 'F', 'T', '127.0.0.1', '%1');"
                                 "INSERT INTO DNs (Group_Id, DN, Mode) VALUES (1, '100', 1);").arg(groupPort);
    for (int i = 0; i < listeners; ++i)
        sql += QStringLiteral("INSERT INTO DNs (Group_Id, DN, Mode) VALUES (1, '%1', 0);").arg(1000 + i);
    TestDatabases::exec(dir + "/paging.db", sql);

    BenchMain main;
    auto open = [&main](const QString &ctrl, const QString &dn, int n) {
        auto *s = new PagingImpl(4, QStringLiteral("screen-%1").arg(n), 2, &main, Qt::Window);
        // The session is tied to its control session first, since the cookie that follows names
        // only the control session.
        emit main.sgn_ctrlSessionId(4, s->sessionId, ctrl);
        main.cookie(ctrl, "PrimeDN", dn);
        return s;
    };
    PagingImpl *pager = open("127.0.0.1:5000", "100", 0);
    std::vector<std::unique_ptr<QUdpSocket>> phones;
    for (int i = 0; i < listeners; ++i) {
        open(phoneAddress(i).toString() + ":5001", QString::number(1000 + i), i + 1);
        phones.emplace_back(new QUdpSocket);
        if (!phones.back()->bind(phoneAddress(i), CAudioThread::receiverPort))
            std::printf("cannot bind %s\n", qPrintable(phoneAddress(i).toString()));
    }
    pager->PushButton_1->click(); // "Page"
    emit main.sgn_StatusUpdate(4, "127.0.0.1:5000", 17, 0);

    QUdpSocket pagerPhone;
    pagerPhone.bind(QHostAddress(QHostAddress::LocalHost), 0);
    // A 12-byte RTP header and 160 samples of one byte, 20 ms at 8000 a second; 0x80 in the first
    // byte is RTP version 2.
    QByteArray packet(172, 'a'); // 20 ms of G.711
    packet[0] = char(0x80);
    auto drain = [&phones] {
        int got = 0;
        for (auto &p : phones)
            while (p->hasPendingDatagrams()) {
                // Reading into no buffer discards the datagram; only the number matters.
                p->readDatagram(nullptr, 0);
                ++got;
            }
        return got;
    };
    // Until the relay has bound its socket.
    for (int i = 0; i < 100 && drain() == 0; ++i) {
        pagerPhone.writeDatagram(packet, QHostAddress::LocalHost, quint16(groupPort));
        QThread::msleep(20);
    }
    QThread::msleep(50);
    // Late copies of the warm-up datagrams would otherwise count for the first round.
    drain();

    // Latency: one datagram at a time, until every listener has it.
    std::vector<double> latency;
    for (int round = 0; round < 200; ++round) {
        QElapsedTimer t;
        t.start();
        pagerPhone.writeDatagram(packet, QHostAddress::LocalHost, quint16(groupPort));
        int got = 0;
        while (got < listeners && t.elapsed() < 1000) {
            got += drain();
            if (got < listeners)
                QThread::usleep(20);
        }
        // A round that loses a datagram ends after 1 s and enters as about 1000000 us.
        latency.push_back(t.nsecsElapsed() / 1000.0);
    }
    std::sort(latency.begin(), latency.end());

    // A stream twenty times faster than one G.711 pager: a datagram every millisecond.
    const int stream = 2000;
    long received = 0;
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < stream; ++i) {
        pagerPhone.writeDatagram(packet, QHostAddress::LocalHost, quint16(groupPort));
        // Waits for a fixed point on the clock, so one late send does not delay those after it,
        // and empties the sockets meanwhile.
        while (t.nsecsElapsed() < qint64(i + 1) * 1000000)
            received += drain();
    }
    QElapsedTimer quiet;
    quiet.start();
    // Stragglers count until 300 ms pass without any.
    while (quiet.elapsed() < 300) {
        const int got = drain();
        received += got;
        if (got)
            quiet.restart();
        QThread::usleep(100);
    }
    std::printf("%3d listeners: latency median %.0f us, p99 %.0f us; 1000 datagrams/s for 2 s: %.1f %% delivered\n",
                listeners, latency[latency.size() / 2], latency[latency.size() * 99 / 100],
                100.0 * double(received) / (double(stream) * listeners));
    std::fflush(stdout);

    pager->PushButton_1->click(); // "Stop"
    // No event loop runs here, so objects waiting for deferred deletion are deleted now, before
    // the next run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
}

static const char Usage[] =
    "usage: bench_rtprelay\n"
    "  The paging program's RTP relay over loopback: forwarding latency and burst\n"
    "  throughput to 1, 10 and 50 listening phones. Takes no arguments.\n";

int main(int argc, char *argv[])
{
    if (printUsageIfAsked(argc, argv, Usage))
        return 0;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        // QtInfoMsg has the highest value of the message types, so information passes this test as
        // well as warnings.
        if (type >= QtWarningMsg && !text.contains("RTP"))
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    Q_INIT_RESOURCE(paging);
    QTemporaryDir dir;
    if (!TestDatabases::create(dir.path(), "paging.db", "paging.sql"))
        return 1;
    setProgramDir(dir.path());
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "local_db");
    db.setDatabaseName(dir.filePath("paging.db"));
    if (!db.open())
        return 1;
    PagingImpl::speakerDelayMs = 0;
    std::printf("RTP relay of the paging program, 172-byte datagrams over loopback\n");
    for (int listeners : {1, 10, 50})
        run(listeners, dir.path());
    return 0;
}

#include "bench_rtprelay.moc"
