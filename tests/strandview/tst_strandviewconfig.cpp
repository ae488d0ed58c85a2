/*
 * Checks how the Strandview settings move between global variables, the settings file, the
 * credential store, the settings dialog and the application proxy. Before each test, init() points
 * the program directory at a new temporary folder and puts the globals back to known values.
 * Because the settings are globals, a test that saves and then loads resets them in between;
 * otherwise the load would prove nothing. Log output is captured while a test runs, so tests can
 * demand a message and also demand that no password is logged.
 */
#include "appprogram.h"
#include "browser.h"
#include "credentialstore.h"
#include "programdir.h"
#include "strandviewcfg.h"
#include "svsettingsimpl.h"
#include "testdatabases.h"
#include "xmldomparsercfg.h"

#include <QFile>
#include <QNetworkProxy>
#include <QSqlDatabase>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Kept at file scope because Qt accepts only a plain function as message handler, which cannot
// carry its own state.
QStringList messages;
void collect(QtMsgType, const QMessageLogContext &, const QString &msg)
{
    messages << msg;
}

// Covers all nine settings of the file. Tests compare against these values as literals, such as
// "off" and "8080", so a change here must be repeated there.
void setDefaults()
{
    SrvIp = QStringLiteral("127.0.0.1");
    SrvPort = QStringLiteral("44444");
    SSLSrvPort = QStringLiteral("444");
    proxyMode = QStringLiteral("off");
    proxyHostName = QStringLiteral("proxy");
    proxyPort = QStringLiteral("8080");
    proxyUser = QStringLiteral("anonymous");
    proxyPassword.clear();
    ApplicationName = QStringLiteral("Gullwing");
}
}

class tst_StrandviewConfig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void freshFileHoldsTheDefaults();
    void roundTripKeepsThePasswordOutOfTheFile();
    void passwordOfAnOlderFileMoves();
    void entriesAreReadExactly();
    void switchesAreFound_data();
    void switchesAreFound();
    void proxyReachesTheSessions();
    void dialogWritesOnlyWhatChanged();
    void dialogRefusesAnAddressOtherThanFourNumbers();

private:
    QString fileText() const;
    QScopedPointer<QTemporaryDir> m_dir;
};

void tst_StrandviewConfig::initTestCase()
{
    // Redirects the standard locations to test folders, so it has to come before any code asks for
    // one of them.
    QStandardPaths::setTestModeEnabled(true);
    initStrandviewResources();
    AppProgram program;
    fillStrandviewProgram(program);
    setAppProgram(program);
}

void tst_StrandviewConfig::init()
{
    // Replacing the old QTemporaryDir deletes the previous test's folder along with its settings
    // file.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    setProgramDir(m_dir->path());
    setDefaults();
    // Overwrites a password left by an earlier run. It follows setDefaults() because
    // ApplicationName is the key of the store.
    CredentialStore::store(ApplicationName, QString());
    messages.clear();
    qInstallMessageHandler(collect);
}

void tst_StrandviewConfig::cleanup()
{
    qInstallMessageHandler(nullptr);
    // The names are spelled out because a test may have loaded another ApplicationName, and init()
    // empties only the entry of the default one.
    CredentialStore::store(QStringLiteral("Gullwing"), QString());
    CredentialStore::store(QStringLiteral("Other"), QString());
    // The application proxy is process-wide, so the one set by the proxy test would otherwise stay
    // active for later tests.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
}

// Gives an empty string if the file cannot be opened. A check that some text is absent therefore
// means something only after a save or load that succeeded.
QString tst_StrandviewConfig::fileText() const
{
    QFile file(XmlDomParserCfg::filePath());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

void tst_StrandviewConfig::freshFileHoldsTheDefaults()
{
    // The folder is still empty here, so a missing file must count as success and be created from
    // the globals.
    QVERIFY(XmlDomParserCfg::loadSettings());
    const QStringList lines = fileText().split('\n', Qt::SkipEmptyParts);
    // Declaration, "<doc>", nine entries, "</doc>".
    QCOMPARE(lines.size(), 12);
    QCOMPARE(lines.first(), QString("<?xml version=\"1.0\"?>"));
    const QStringList keys{"SrvIp", "SrvPort", "SSLSrvPort", "proxyMode", "proxyHostName",
                           "proxyPort", "proxyUser", "proxyPassword", "ApplicationName"};
    // Also fixes the order of the entries: key 0 is at line index 2, after the declaration and the
    // root tag, and key 8 at index 10, leaving index 11 for the closing tag.
    for (int i = 0; i < keys.size(); ++i)
        QVERIFY2(lines.at(i + 2).startsWith("    <entry term = \"" + keys.at(i) + "\">"), qPrintable(lines.at(i + 2)));
    QVERIFY(lines.contains("    <entry term = \"ApplicationName\">Gullwing</entry>"));
    QCOMPARE(ApplicationName, QString("Gullwing"));
}

void tst_StrandviewConfig::roundTripKeepsThePasswordOutOfTheFile()
{
    proxyMode = "on";
    proxyHostName = "cache.example.test";
    proxyPort = "3128";
    proxyUser = "tom & <jerry>";
    proxyPassword = "s3cr&t";
    SrvIp = "10.1.2.3";
    QVERIFY(XmlDomParserCfg::saveSettings());

    const QString text = fileText();
    // Searches only for the part before the ampersand, so an XML-escaped password would be found
    // too.
    QVERIFY(!text.contains("s3cr"));
    QVERIFY(text.contains("<entry term = \"proxyPassword\"></entry>"));
    QVERIFY(text.contains("tom &amp; &lt;jerry&gt;"));
    const QFile::Permissions perms = QFile::permissions(CredentialStore::filePath(ApplicationName));
    QCOMPARE(perms & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup | QFileDevice::WriteOther),
             QFile::Permissions());

    // Wipes the globals, so the values compared below can only come from the file and the store.
    setDefaults();
    QVERIFY(XmlDomParserCfg::loadSettings());
    QCOMPARE(proxyMode, QString("on"));
    QCOMPARE(proxyHostName, QString("cache.example.test"));
    QCOMPARE(proxyPort, QString("3128"));
    QCOMPARE(proxyUser, QString("tom & <jerry>"));
    QCOMPARE(proxyPassword, QString("s3cr&t"));
    QCOMPARE(SrvIp, QString("10.1.2.3"));

    // An empty password removes the stored one.
    proxyPassword.clear();
    QVERIFY(XmlDomParserCfg::saveSettings());
    QVERIFY(!QFile::exists(CredentialStore::filePath(ApplicationName)));
    for (const QString &m : messages)
        QVERIFY2(!m.contains("s3cr"), qPrintable(m));
}

void tst_StrandviewConfig::passwordOfAnOlderFileMoves()
{
    // Gives the store a competing password: the one in the file must win on load, and the next
    // save must replace "stored" with "old".
    CredentialStore::store("Other", "stored");
    QFile file(XmlDomParserCfg::filePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<?xml version=\"1.0\"?>\n<doc>\n    <entry term = \"proxyPassword\">old</entry>\n"
               "    <entry term = \"ApplicationName\">Other</entry>\n</doc>\n");
    file.close();
    QVERIFY(XmlDomParserCfg::loadSettings());
    QCOMPARE(ApplicationName, QString("Other"));
    QCOMPARE(proxyPassword, QString("old"));
    QVERIFY(XmlDomParserCfg::saveSettings());
    QVERIFY(!fileText().contains("old<"));
    QCOMPARE(CredentialStore::fetch("Other"), QString("old"));

    // Without a password in the file the stored one is used.
    setDefaults();
    // The globals again say "Gullwing", yet the password is stored under "Other". The lookup must
    // therefore use the name read from the file, although that entry comes after the password
    // entry.
    QVERIFY(XmlDomParserCfg::loadSettings());
    QCOMPARE(proxyPassword, QString("old"));

    // The name from the file cannot lead the store out of its folder.
    QVERIFY(!CredentialStore::filePath("../../x").contains(".."));
}

// Of two entries with the same term the last wins, so SrvIp becomes 2.2.2.2. Terms and element
// names are case-sensitive: "proxymode" and "Entry" are ignored and the defaults stay. Spaces
// around a value are kept.
void tst_StrandviewConfig::entriesAreReadExactly()
{
    QFile file(XmlDomParserCfg::filePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<?xml version=\"1.0\"?>\n<doc>\n"
               "<entry term = \"SrvIp\">1.1.1.1</entry>\n<entry term = \"SrvIp\">2.2.2.2</entry>\n"
               "<entry term = \"proxymode\">on</entry>\n<Entry term = \"proxyPort\">1</Entry>\n"
               "<entry term = \"proxyUser\"> padded </entry>\n</doc>\n");
    file.close();
    QVERIFY(XmlDomParserCfg::loadSettings());
    QCOMPARE(SrvIp, QString("2.2.2.2"));
    QCOMPARE(proxyMode, QString("off"));
    QCOMPARE(proxyPort, QString("8080"));
    QCOMPARE(proxyUser, QString(" padded "));
}

void tst_StrandviewConfig::switchesAreFound_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("tag");
    QTest::addColumn<bool>("exit");
    QTest::addColumn<bool>("restart");
    QTest::newRow("none") << QStringList{"-d"} << false << false << false;
    QTest::newRow("each") << QStringList{"-tag", "-exit", "-restart"} << true << true << true;
    QTest::newRow("two dashes") << QStringList{"--restart"} << false << false << true;
    // A switch is found inside an argument too, so one string can set two flags.
    QTest::newRow("several in one") << QStringList{"-tag-exit"} << true << true << false;
}

void tst_StrandviewConfig::switchesAreFound()
{
    QFETCH(QStringList, args);
    // The flags are globals shared by all rows; without this reset, a true from the "each" row
    // could survive into the next.
    tagFlag = exitFlag = restartFlag = false;
    readStrandviewSwitches(args);
    QFETCH(bool, tag);
    QFETCH(bool, exit);
    QFETCH(bool, restart);
    QCOMPARE(tagFlag, tag);
    QCOMPARE(exitFlag, exit);
    QCOMPARE(restartFlag, restart);
}

void tst_StrandviewConfig::proxyReachesTheSessions()
{
    QVERIFY(TestDatabases::create(m_dir->path(), "strandview.db", "strandview.sql"));
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "local_db");
    db.setDatabaseName(m_dir->filePath("strandview.db"));
    QVERIFY(db.open());
    {
        // Only the exact lower-case "on" enables the proxy; "On" leaves the session and the
        // application without one.
        proxyMode = "On";
        browser off(3, "1.2.3.4:5", 4);
        QCOMPARE(off.proxy.type(), QNetworkProxy::DefaultProxy);
        QCOMPARE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::NoProxy);

        proxyMode = "on";
        proxyHostName = "cache.example.test";
        // A port that is not a number does not stop the proxy from being set; it ends up as port
        // 0.
        proxyPort = "x";
        proxyUser = "u";
        proxyPassword = "pw-never-logged";
        browser on(3, "1.2.3.4:6", 4);
        const QNetworkProxy p = QNetworkProxy::applicationProxy();
        QCOMPARE(p.type(), QNetworkProxy::HttpProxy);
        QCOMPARE(p.hostName(), QString("cache.example.test"));
        QCOMPARE(p.port(), quint16(0));
        QCOMPARE(p.user(), QString("u"));
        QCOMPARE(p.password(), QString("pw-never-logged"));
        // Counts over both sessions, so it also proves that the first one did not report a proxy.
        QVERIFY(messages.filter("Connection via Proxy is enabled").size() == 1);
        for (const QString &m : messages)
            QVERIFY2(!m.contains("pw-never"), qPrintable(m));
    }
    db.close();
    // Drops the last handle to the connection, which Qt requires before removeDatabase(). The
    // sessions were already destroyed at the end of the block above.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("local_db");
}

void tst_StrandviewConfig::dialogWritesOnlyWhatChanged()
{
    QVERIFY(XmlDomParserCfg::saveSettings());
    const QDateTime written = QFileInfo(XmlDomParserCfg::filePath()).lastModified();
    {
        svSettingsImpl dialog;
        QCOMPARE(dialog.objectName(), QString("settingsDialog"));
        QCOMPARE(dialog.lineEdit_8->text(), QString("Gullwing"));
        QCOMPARE(dialog.lineEdit_6->echoMode(), QLineEdit::PasswordEchoOnEdit);
        dialog.SaveButton->click();
        // Rejected is also the result of a dialog that was never finished, so the unchanged file
        // time below is the real proof that nothing was written.
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }
    QCOMPARE(QFileInfo(XmlDomParserCfg::filePath()).lastModified(), written);
    {
        svSettingsImpl dialog;
        dialog.groupBox_1->setChecked(true);
        dialog.lineEdit_3->setText("cache.example.test");
        // setText() clears the modified flag, so it must be set afterwards to make the field look
        // typed in.
        dialog.lineEdit_3->setModified(true);
        dialog.lineEdit_6->setText("typed");
        dialog.lineEdit_6->setModified(true);
        dialog.SaveButton->click();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    QCOMPARE(proxyMode, QString("on"));
    QVERIFY(fileText().contains("<entry term = \"proxyMode\">on</entry>"));
    QVERIFY(fileText().contains("cache.example.test"));
    QVERIFY(!fileText().contains("typed"));
    QCOMPARE(CredentialStore::fetch("Gullwing"), QString("typed"));
}

void tst_StrandviewConfig::dialogRefusesAnAddressOtherThanFourNumbers()
{
    QVERIFY(XmlDomParserCfg::saveSettings());
    const QString before = fileText();
    svSettingsImpl dialog;
    // 300 is above 255, so the whole address is refused: the global and the file keep their old
    // content and a message names the input.
    dialog.lineEdit_7->setText("10.0.300.1");
    dialog.lineEdit_7->setModified(true);
    dialog.SaveButton->click();
    QCOMPARE(SrvIp, QString("127.0.0.1"));
    QCOMPARE(fileText(), before);
    QVERIFY(!messages.filter("Server address 10.0.300.1 is not four decimal numbers from 0 to 255").isEmpty());

    // The same dialog accepts a corrected address after a refusal. The leading zero in "030" is
    // allowed and stored as typed, not shortened to 30.
    dialog.lineEdit_7->setText("10.0.030.1");
    dialog.lineEdit_7->setModified(true);
    dialog.SaveButton->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(SrvIp, QString("10.0.030.1"));
    QVERIFY(fileText().contains("<entry term = \"SrvIp\">10.0.030.1</entry>"));
}

QTEST_MAIN(tst_StrandviewConfig)
#include "tst_strandviewconfig.moc"
