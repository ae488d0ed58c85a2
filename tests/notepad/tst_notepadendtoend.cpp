#include "endtoendrig.h"
#include "notepadimpl11x.h"
#include "notepadimpl2007.h"
#include "phonecontrolchannel.h"
#include "phonescreenchannel.h"
#include "programdir.h"
#include "testdatabases.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

// The whole road over real sockets: the real server and the real notepad run
// as processes from a folder of their own; a simulated phone opens notepad,
// gets its own list, adds a contact by multi-tap, searches, dials and leaves.
class tst_NotepadEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void phoneUsesNotepad_data();
    void phoneUsesNotepad();

private:
    // Where a child of the screen lies on the phone, measured on a screen of
    // the same model built here from the same database.
    QPoint centreOf(int model, const char *name, int page);
    int contactRows(const QString &name, const QString &phone, const QString &dn);

    EndToEndRig m_rig{"notepad"};
};

void tst_NotepadEndToEnd::initTestCase()
{
    m_rig.prepare();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(TestDatabases::exec(m_rig.filePath("notepad.db"),
        "INSERT INTO DirNumbers (Id, DN) VALUES (1, '5551'), (2, '5552');"
        "INSERT INTO Contacts (Dn_Id, Name, Phone) VALUES (1, 'Anna', '100'), (1, 'ANDREW', '101'),"
        " (1, 'Dan', '102'), (2, 'Zed', '200'), (2, 'Dora', '201');"));

    m_rig.start(QString("<entry term = \"SrvIp\">127.0.0.1</entry>\n<entry term = \"SrvPort\">%1</entry>\n"));
    if (QTest::currentTestFailed())
        return;

    // The reference screens read the same database.
    setProgramDir(m_rig.dir.path());
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "local_db");
    db.setDatabaseName(m_rig.filePath("notepad.db"));
    db.setConnectOptions("QSQLITE_BUSY_TIMEOUT=5000");
    QVERIFY(db.open());
}

void tst_NotepadEndToEnd::cleanupTestCase()
{
    m_rig.stop();
    QSqlDatabase::database("local_db").close();
    QSqlDatabase::removeDatabase("local_db");
}

QPoint tst_NotepadEndToEnd::centreOf(int model, const char *name, int page)
{
    QScopedPointer<Notepad> s(model == 1 ? static_cast<Notepad *>(new NotepadImpl2007(2, "ref", 1, nullptr, Qt::Window))
                                         : static_cast<Notepad *>(new NotepadImpl11x(2, "ref", quint8(model), nullptr, Qt::Window)));
    s->show();
    s->findChild<QStackedWidget *>("stackedWidget")->setCurrentIndex(page);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QWidget *w = s->findChild<QWidget *>(name);
    return w ? w->mapTo(s.data(), w->rect().center()) : QPoint();
}

int tst_NotepadEndToEnd::contactRows(const QString &name, const QString &phone, const QString &dn)
{
    QSqlQuery q(QSqlDatabase::database("local_db"));
    q.prepare("SELECT COUNT(*) FROM Contacts c JOIN DirNumbers d ON c.Dn_Id = d.Id "
              "WHERE c.Name = :n AND c.Phone = :p AND d.DN = :dn");
    q.bindValue(":n", name);
    q.bindValue(":p", phone);
    q.bindValue(":dn", dn);
    return q.exec() && q.next() ? q.value(0).toInt() : -1;
}

void tst_NotepadEndToEnd::phoneUsesNotepad_data()
{
    QTest::addColumn<QByteArray>("hwid");
    QTest::addColumn<int>("model");
    QTest::addColumn<QString>("dn");
    QTest::addColumn<QString>("picture");
    QTest::newRow("2007, model 1") << QByteArray("00AA11BB2221") << 1 << "5551" << "notepad-2007.png";
    QTest::newRow("11x, model 4") << QByteArray("00AA11BB2227") << 4 << "5552" << "notepad-11x.png";
}

void tst_NotepadEndToEnd::phoneUsesNotepad()
{
    QFETCH(QByteArray, hwid);
    QFETCH(int, model);
    QFETCH(QString, dn);
    QFETCH(QString, picture);

    PhoneControlChannel::Identity id;
    id.user = m_rig.user;
    id.password = m_rig.password;
    id.hwid = hwid;
    PhoneControlChannel control(id);
    control.connectTo("127.0.0.1", quint16(m_rig.phonesPort));
    QTRY_VERIFY_WITH_TIMEOUT(control.listComplete(), 60000);
    bool listed = false;
    for (const PhoneApplication &app : control.applications())
        listed = listed || app.name == "Notepad";
    QVERIFY(listed);
    control.sendPrimeDn(dn.toLatin1());

    PhoneScreenChannel::Identity sidentity;
    sidentity.user = m_rig.user;
    sidentity.password = m_rig.password;
    sidentity.hwid = hwid;
    sidentity.application = "Notepad";
    PhoneScreenChannel screen(sidentity, model);
    QSignalSpy closed(&screen, &PhoneScreenChannel::closed);
    screen.connectTo("127.0.0.1", quint16(m_rig.phonesPort));
    QTRY_VERIFY_WITH_TIMEOUT(screen.initialised(), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(screen.reader().updateTotal() >= 1, 60000);
    settleScreen(screen);

    // The phone's own list, as the phone shows it.
    const QString shot = m_rig.filePath(picture);
    QVERIFY(screen.saveScreen(shot));
    const QByteArray docs = qgetenv("NOTEPAD_SCREENSHOT_DIR");
    if (!docs.isEmpty()) {
        QFile::remove(QDir(docs).filePath(picture));
        QVERIFY(QFile::copy(shot, QDir(docs).filePath(picture)));
    }
    const QImage seen = screen.reader().picture();
    QCOMPARE(seen.size(), model == 1 ? QSize(320, 255) : QSize(320, 240));

    auto key = [&screen](quint32 k) { screen.pressKey(k); QTest::qWait(30); };
    auto tap = [&screen, this](QPoint p) {
        screen.sendPointer(1, quint16(p.x()), quint16(p.y()));
        screen.sendPointer(0, quint16(p.x()), quint16(p.y()));
        settleScreen(screen);
    };

    // Add a contact: the form, the name typed by multi-tap, the number, OK.
    if (model == 1)
        tap(centreOf(model, "AddButton", 0));
    else
        key(0xffca); // F13
    settleScreen(screen);
    tap(centreOf(model, "lineEdit_2", 1));
    for (quint32 k : {'2', '2', '2', '6', '6', '6', '6', '2', '2', '2'}) // 2AB 6MNO 2AB
        key(k);
    key(0xffc1); // F4: to the phone field
    for (quint32 k : {'4', '2', '4', '2'})
        key(k);
    key(0xffbe); // F1: OK
    settleScreen(screen);
    QTRY_COMPARE_WITH_TIMEOUT(contactRows("BOB", "4242", dn), 1, 30000);

    // Search "D": only one contact of this number begins with it.
    for (quint32 k : {'3', '3'})
        key(k);
    key(0xffbf); // F2: Find
    settleScreen(screen);

    // Call dials the contact on the phone's own control channel.
    QByteArray dialled;
    QMetaObject::Connection dialWatch = connect(&control, &PhoneControlChannel::frameReceived, this,
                                                [&dialled](const ControlFrame &f) {
                                                    if (f.cmd == 6)
                                                        dialled = f.payload;
                                                });
    key(0xffbe); // F1: Call
    QTRY_VERIFY_WITH_TIMEOUT(!dialled.isEmpty(), 30000);
    disconnect(dialWatch);
    QCOMPARE(dialled.left(3), dn == "5551" ? QByteArray("102") : QByteArray("201"));

    // The exit key ends the session: the server closes the screen channel.
    if (model == 1)
        tap(centreOf(model, "ExitButton", 0));
    else
        key(0xffc5); // F8
    QTRY_VERIFY_WITH_TIMEOUT(!closed.isEmpty(), 30000);
}

QTEST_MAIN(tst_NotepadEndToEnd)
#include "tst_notepadendtoend.moc"
