/*
 * Checks how notepad.xml is read and written by XmlDomParserCfg, and how settingsImpl validates
 * edits before storing them. Both work on the globals SrvIp, SrvPort and SSLSrvPort, which init()
 * resets before each test and each data row, together with an empty temporary folder. A test that
 * needs an existing file creates it with writeFile(), runs a load, a save or a dialog, then
 * compares the globals and fileContent(). Functions ending in _data supply the rows for the test
 * of the same name.
 */
#include "appprogram.h"
#include "programdir.h"
#include "settingsimpl.h"
#include "settingtext.h"
#include "xmldomparsercfg.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTemporaryDir>
#include <QtTest>

// The application's configuration file and the settings dialog that writes it.
class tst_AppConfig : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void missingFileGetsDefaults();
    void readVariants_data();
    void readVariants();
    void roundTripWithEscapes();
    void programKeysFollowTheCommonOnes();
    void failedWriteIsReported();
    void dialogSavesOnlyChanges();
    void dialogRefusesPortOutsideRange_data();
    void dialogRefusesPortOutsideRange();
    void dialogRefusesAnAddressOtherThanFourNumbers_data();
    void dialogRefusesAnAddressOtherThanFourNumbers();

private:
    QByteArray fileContent() const;
    void writeFile(const QByteArray &content);
    static void retype(QLineEdit *field, const QString &text);

    QScopedPointer<QTemporaryDir> m_dir;
    // A member rather than a local, because the registered program keeps its address until the
    // next init() replaces that program.
    QString m_extra;
};

void tst_AppConfig::init()
{
    // Deletes the previous folder as well. Nothing is saved here, so every test begins without a
    // configuration file.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    setProgramDir(m_dir->path());
    // A newly built description replaces the one from the test before, so extra keys registered
    // there do not carry over.
    AppProgram program;
    program.configFile = QStringLiteral("notepad.xml");
    program.fixedName = QStringLiteral("Notepad");
    setAppProgram(program);
    SrvIp = QStringLiteral("127.0.0.1");
    SrvPort = QStringLiteral("44444");
    SSLSrvPort = QStringLiteral("444");
}

// A file that is missing or cannot be opened gives the same empty result as an empty file.
QByteArray tst_AppConfig::fileContent() const
{
    QFile f(m_dir->filePath(QStringLiteral("notepad.xml")));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The local QFile closes on return, which flushes the content before the caller loads it. A failed
// open marks the test as failed but leaves only this helper, not the calling test.
void tst_AppConfig::writeFile(const QByteArray &content)
{
    QFile f(m_dir->filePath(QStringLiteral("notepad.xml")));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

// Empties a masked field and types the text as the user does.
void tst_AppConfig::retype(QLineEdit *field, const QString &text)
{
    field->selectAll();
    // Deleting is a step of its own because a row may supply no text to type, and the field must
    // be emptied then too.
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
}

void tst_AppConfig::missingFileGetsDefaults()
{
    // Loading without a file succeeds and creates one from the values in force. The comparison is
    // byte for byte, so it also fixes the key order, the indentation and the blanks around the
    // equals sign.
    QVERIFY(XmlDomParserCfg::loadSettings());
    QCOMPARE(fileContent(), QByteArray("<?xml version=\"1.0\"?>\n"
                                       "<doc>\n"
                                       "    <entry term = \"SrvIp\">127.0.0.1</entry>\n"
                                       "    <entry term = \"SrvPort\">44444</entry>\n"
                                       "    <entry term = \"SSLSrvPort\">444</entry>\n"
                                       "</doc>\n"));
}

void tst_AppConfig::readVariants_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("values"); // SrvIp, SrvPort, SSLSrvPort
    // True when the load must warn about the address. This is separate from ok: a refused address
    // does not make the load fail.
    QTest::addColumn<bool>("addressRefused");
    QTest::addColumn<QString>("address"); // where the application connects to

    // The values set by init(). A row expects them wherever its file gives no usable value.
    const QStringList defaults{"127.0.0.1", "44444", "444"};
    QTest::newRow("empty root") << QByteArray("<doc/>") << true << defaults << false << "127.0.0.1";
    // The root's name does not matter, nor do single quotes or extra blanks inside the tag.
    QTest::newRow("other root, quoting and blanks")
        << QByteArray("<cfg><entry term='SrvIp'>10.1.1.1</entry><entry term=\"SrvPort\">5000</entry>"
                      "<entry   term =  \"SSLSrvPort\" >6000</entry></cfg>")
        << true << QStringList{"10.1.1.1", "5000", "6000"} << false << "10.1.1.1";
    // Keys are case sensitive, so srvip does not set SrvIp. Entries with an unknown term or none
    // are skipped without a warning.
    QTest::newRow("case and unknown keys ignored")
        << QByteArray("<doc><entry term=\"srvip\">1.1.1.1</entry><entry term=\"Other\">x</entry><entry>y</entry></doc>")
        << true << defaults << false << "127.0.0.1";
    // Only entries directly under the root count, so the port 1 inside the group is not taken.
    QTest::newRow("nested entry ignored")
        << QByteArray("<doc><group><entry term=\"SrvPort\">1</entry></group></doc>") << true << defaults << false << "127.0.0.1";
    // SrvPort appears as 1 and then 2, and 2 stays. The address keeps its surrounding blanks in
    // SrvIp but still resolves to 10.0.0.1.
    QTest::newRow("blanks kept, later entry wins")
        << QByteArray("<doc><entry term=\"SrvIp\"> 10.0.0.1 </entry><entry term=\"SrvPort\">1</entry>"
                      "<entry term=\"SrvPort\">2</entry></doc>")
        << true << QStringList{" 10.0.0.1 ", "2", "444"} << false << "10.0.0.1";
    QTest::newRow("address with leading zeros")
        << QByteArray("<doc><entry term=\"SrvIp\">192.168.001.010</entry></doc>")
        << true << QStringList{"192.168.001.010", "44444", "444"} << false << "192.168.1.10";
    // Read as octal or hexadecimal, these would be other addresses or none.
    QTest::newRow("address with leading zeros in every group")
        << QByteArray("<doc><entry term=\"SrvIp\">010.011.08.019</entry></doc>")
        << true << QStringList{"010.011.08.019", "44444", "444"} << false << "10.11.8.19";
    // An address refused at load leaves the one in force.
    QTest::newRow("address one number") << QByteArray("<doc><entry term=\"SrvIp\">300</entry></doc>") << true << defaults << true << "127.0.0.1";
    // Refusal is per value: the port 5000 from the same file is still taken while the address
    // stays at 127.0.0.1.
    QTest::newRow("address group above 255")
        << QByteArray("<doc><entry term=\"SrvIp\">10.0.256.1</entry><entry term=\"SrvPort\">5000</entry></doc>")
        << true << QStringList{"127.0.0.1", "5000", "444"} << true << "127.0.0.1";
    QTest::newRow("address host name") << QByteArray("<doc><entry term=\"SrvIp\">server.local</entry></doc>") << true << defaults << true << "127.0.0.1";
    QTest::newRow("address hexadecimal") << QByteArray("<doc><entry term=\"SrvIp\">0x7f.0.0.1</entry></doc>") << true << defaults << true << "127.0.0.1";
    QTest::newRow("address five groups") << QByteArray("<doc><entry term=\"SrvIp\">1.2.3.4.5</entry></doc>") << true << defaults << true << "127.0.0.1";
    QTest::newRow("address empty group") << QByteArray("<doc><entry term=\"SrvIp\">1..3.4</entry></doc>") << true << defaults << true << "127.0.0.1";
    QTest::newRow("empty file") << QByteArray() << false << defaults << false << "127.0.0.1";
    // The address text is present before the break, but a file that fails to parse changes none of
    // the values.
    QTest::newRow("truncated") << QByteArray("<doc><entry term=\"SrvIp\">10.0.0.9") << false << defaults << false << "127.0.0.1";
}

void tst_AppConfig::readVariants()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, ok);
    QFETCH(QStringList, values);
    QFETCH(bool, addressRefused);
    QFETCH(QString, address);
    writeFile(content);
    // Both expected warnings are registered before loadSettings() runs. The position is matched
    // loosely because it differs between the empty and the truncated file.
    if (!ok)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("DOM Parser of <b>notepad.xml</b>: <br>Parse error at line \\d+, column \\d+")));
    if (addressRefused)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
            "Server address \".+\" in notepad.xml is not four decimal numbers from 0 to 255: \"127.0.0.1\" is used")));
    QCOMPARE(XmlDomParserCfg::loadSettings(), ok);
    QCOMPARE((QStringList{SrvIp, SrvPort, SSLSrvPort}), values);
    quint32 value = 0;
    QVERIFY(ipv4Value(SrvIp, &value));
    QCOMPARE(QHostAddress(value).toString(), address);
}

void tst_AppConfig::roundTripWithEscapes()
{
    SrvIp = QStringLiteral("10.0.0.1");
    SrvPort = QStringLiteral("4000");
    // Not a port at all: saving does not validate, so this field can carry the characters that
    // need escaping. Quotes are legal in element text and stay as they are.
    SSLSrvPort = QStringLiteral("a&b<c>\"d\"");
    QVERIFY(XmlDomParserCfg::saveSettings());
    QVERIFY(fileContent().contains("<entry term = \"SSLSrvPort\">a&amp;b&lt;c&gt;\"d\"</entry>"));
    // Cleared so that the values compared below can only have come from the file.
    SrvIp.clear();
    SrvPort.clear();
    SSLSrvPort.clear();
    QVERIFY(XmlDomParserCfg::loadSettings());
    QCOMPARE(SrvIp, QStringLiteral("10.0.0.1"));
    QCOMPARE(SrvPort, QStringLiteral("4000"));
    QCOMPARE(SSLSrvPort, QStringLiteral("a&b<c>\"d\""));
}

void tst_AppConfig::programKeysFollowTheCommonOnes()
{
    // Starts from the current description so that the configuration file name is kept.
    AppProgram program = appProgram();
    m_extra = QStringLiteral("Gullwing");
    // Pairs a key with the address of its variable. Saving reads through the pointer, and loading
    // writes through it.
    program.extraConfig = {{QStringLiteral("ApplicationName"), &m_extra}};
    setAppProgram(program);
    QVERIFY(XmlDomParserCfg::saveSettings());
    QVERIFY(fileContent().contains("    <entry term = \"SSLSrvPort\">444</entry>\n"
                                   "    <entry term = \"ApplicationName\">Gullwing</entry>\n</doc>\n"));
    // The file now holds only the extra key, with another value, so m_extra can change only by
    // being loaded.
    writeFile("<doc><entry term=\"ApplicationName\">Other</entry></doc>");
    QVERIFY(XmlDomParserCfg::loadSettings());
    QCOMPARE(m_extra, QStringLiteral("Other"));
}

void tst_AppConfig::failedWriteIsReported()
{
    // A folder that does not exist cannot take the file: the failure is reported.
    setProgramDir(m_dir->filePath(QStringLiteral("gone")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Unable to save configuration to notepad.xml file")));
    QVERIFY(!XmlDomParserCfg::saveSettings());
    setProgramDir(m_dir->path());
}

// The blocks run in order on one folder: the first needs the missing file that init() leaves, and
// the third starts from the bare root written by the second. Each block builds its own dialog, so
// no edit carries over to the next.
void tst_AppConfig::dialogSavesOnlyChanges()
{
    // Missing file: saving without edits writes the current values.
    {
        settingsImpl dialog;
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QVERIFY(fileContent().contains("44444"));
    }
    // File present, nothing touched: rejected, nothing written.
    {
        writeFile("<doc/>");
        settingsImpl dialog;
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(fileContent(), QByteArray("<doc/>"));
    }
    // An edited field rewrites the whole file; the mask's blanks are not stored.
    {
        settingsImpl dialog;
        // In this dialog lineEdit_3 holds the server address and lineEdit_1 the server port.
        dialog.lineEdit_3->clear();
        QTest::keyClicks(dialog.lineEdit_3, QStringLiteral("10.0.0.20"));
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(SrvIp, QStringLiteral("10.0.0.20"));
        QVERIFY(fileContent().contains("<entry term = \"SrvIp\">10.0.0.20</entry>"));
        // The file held only an empty root before, so finding a key that was not edited shows that
        // everything was written.
        QVERIFY(fileContent().contains("<entry term = \"SSLSrvPort\">444</entry>"));
    }
}

// The rows sit on both sides of each limit: 0 and 1 at the lower end, 65535 and 65536 at the
// upper.
void tst_AppConfig::dialogRefusesPortOutsideRange_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("0") << "0" << false;
    QTest::newRow("65536") << "65536" << false;
    QTest::newRow("99999") << "99999" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("1") << "1" << true;
    QTest::newRow("65535") << "65535" << true;
}

void tst_AppConfig::dialogRefusesPortOutsideRange()
{
    QFETCH(QString, port);
    QFETCH(bool, accepted);
    writeFile("<doc/>");
    settingsImpl dialog;
    retype(dialog.lineEdit_1, port);
    if (!accepted)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("outside 1 to 65535")));
    // Called directly, without showing the dialog, as the result and the label can be read while
    // it is hidden.
    dialog.accept();
    QCOMPARE(dialog.result() == QDialog::Accepted, accepted);
    // A refused port must leave both the global and the file as they were; the next check covers
    // the file.
    QCOMPARE(SrvPort, accepted ? port : QStringLiteral("44444"));
    QCOMPARE(fileContent() == "<doc/>", !accepted);
    // A refusal says why in the dialog itself.
    QCOMPARE(dialog.infoLabel->text(),
             accepted ? QString() : QStringLiteral("Port %1 is outside 1 to 65535").arg(port));
    // The dialog is never shown, so isVisible() would be false in every row. isVisibleTo() tells
    // whether the label would appear once the dialog is shown.
    QCOMPARE(dialog.infoLabel->isVisibleTo(&dialog), !accepted);
}

void tst_AppConfig::dialogRefusesAnAddressOtherThanFourNumbers_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored"); // empty: refused
    // A typed dot moves on to the next group, and the unused positions of the mask are not stored.
    QTest::newRow("short groups") << "10.1.2.3" << "10.1.2.3";
    QTest::newRow("leading zeros") << "192168001010" << "192.168.001.010";
    QTest::newRow("255") << "255255255255" << "255.255.255.255";
    QTest::newRow("group above 255") << "300" << "";
    // Three groups are valid and the last is one above the limit, so the range check alone decides
    // this row.
    QTest::newRow("256 last") << "10.0.0.256" << "";
    QTest::newRow("empty") << "" << "";
    // The last group is left blank: three numbers and a trailing dot are not enough.
    QTest::newRow("missing group") << "10.0.0." << "";
}

void tst_AppConfig::dialogRefusesAnAddressOtherThanFourNumbers()
{
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    // With a file present, an untouched save would be rejected, so acceptance here comes from the
    // typed address.
    writeFile("<doc/>");
    settingsImpl dialog;
    retype(dialog.lineEdit_3, typed);
    if (stored.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Server address .* is not four decimal numbers from 0 to 255")));
    dialog.accept();
    QCOMPARE(dialog.result() == QDialog::Accepted, !stored.isEmpty());
    // After a refusal the address from init() must still be in force.
    QCOMPARE(SrvIp, stored.isEmpty() ? QStringLiteral("127.0.0.1") : stored);
    QCOMPARE(fileContent() == "<doc/>", stored.isEmpty());
    QCOMPARE(dialog.infoLabel->text().isEmpty(), !stored.isEmpty());
    QCOMPARE(dialog.infoLabel->isVisibleTo(&dialog), stored.isEmpty());
}

// Supplies main() with the application object that the dialog's widgets need.
QTEST_MAIN(tst_AppConfig)
#include "tst_appconfig.moc"
