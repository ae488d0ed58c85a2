#include "endtoendrig.h"
#include "minihttpserver.h"
#include "phonecontrolchannel.h"
#include "phonescreenchannel.h"
#include "testdatabases.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// The whole road over real sockets: the real server and the real strandview
// run as processes from a folder of their own; a simulated phone whose number
// selects a page group opens Strandview, sees the page of a loopback web
// server, taps its dial link, is told to dial, and leaves.
class tst_StrandviewEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void phoneBrowsesAndDials();

private:
    EndToEndRig m_rig{"strandview"};
    MiniHttpServer m_web;
};

void tst_StrandviewEndToEnd::initTestCase()
{
    m_rig.prepare();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(m_web.listen(QHostAddress::LocalHost));
    // One link over the whole page: a tap anywhere on the page follows it.
    m_web.pages["/"] = "<html><body style='margin:0'><a href='/call.xgs' style='display:block;height:2000px'>"
                       "Call the desk</a></body></html>";
    m_web.pages["/call.xgs"] = "<phonedial><directorynumber>4711</directorynumber></phonedial>";

    QVERIFY(TestDatabases::exec(m_rig.filePath("strandview.db"),
        QString("INSERT INTO Urls (Id, Name, Url, addressLine, ProgressBar) VALUES (7, 'desk', '%1', 1, 1);"
                "INSERT INTO DNs (Group_Id, DN) VALUES (7, '5552');").arg(m_web.url("/"))));

    m_rig.start(QString("<entry term = \"SrvPort\">%1</entry>\n"));
}

void tst_StrandviewEndToEnd::cleanupTestCase()
{
    m_rig.stop();
}

void tst_StrandviewEndToEnd::phoneBrowsesAndDials()
{
    const QByteArray hwid = "00AA11BB2227"; // model 4
    PhoneControlChannel::Identity id;
    id.user = m_rig.user;
    id.password = m_rig.password;
    id.hwid = hwid;
    PhoneControlChannel control(id);
    control.connectTo("127.0.0.1", quint16(m_rig.phonesPort));
    QTRY_VERIFY_WITH_TIMEOUT(control.listComplete(), 60000);
    control.sendPrimeDn("5552");

    PhoneScreenChannel::Identity sidentity;
    sidentity.user = m_rig.user;
    sidentity.password = m_rig.password;
    sidentity.hwid = hwid;
    sidentity.application = "Gullwing";
    PhoneScreenChannel screen(sidentity, 4);
    QSignalSpy closed(&screen, &PhoneScreenChannel::closed);
    screen.connectTo("127.0.0.1", quint16(m_rig.phonesPort));
    QTRY_VERIFY_WITH_TIMEOUT(screen.initialised(), 60000);

    // The number's page group brings the web server's page.
    QTRY_VERIFY_WITH_TIMEOUT(m_web.requested.contains("/"), 60000);
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += m_rig.application.readAll()).contains("Page has been loaded"), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(screen.reader().updateTotal() >= 1, 60000);
    settleScreen(screen);
    QCOMPARE(screen.reader().picture().size(), QSize(320, 240));

    QByteArray dialled;
    connect(&control, &PhoneControlChannel::frameReceived, this, [&dialled](const ControlFrame &f) {
        if (f.cmd == 6)
            dialled = f.payload;
    });
    screen.sendPointer(1, 160, 150);
    screen.sendPointer(0, 160, 150);
    QTRY_VERIFY_WITH_TIMEOUT(!dialled.isEmpty(), 60000);
    QVERIFY(dialled.startsWith("4711"));
    QVERIFY(m_web.requested.contains("/call.xgs"));

    // F8 ends the session: the server closes the screen channel.
    settleScreen(screen);
    screen.pressKey(0xffc5);
    QTRY_VERIFY_WITH_TIMEOUT(!closed.isEmpty(), 60000);
}

QTEST_MAIN(tst_StrandviewEndToEnd)
#include "tst_strandviewendtoend.moc"
