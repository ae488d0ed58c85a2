#include "appprogram.h"
#include "programdir.h"
#include "settingsimpl.h"
#include "xmldomparsercfg.h"

#include <QDir>
#include <QFile>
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

private:
    QByteArray fileContent() const;
    void writeFile(const QByteArray &content);

    QScopedPointer<QTemporaryDir> m_dir;
    QString m_extra;
};

void tst_AppConfig::init()
{
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    setProgramDir(m_dir->path());
    AppProgram program;
    program.configFile = QStringLiteral("notepad.xml");
    program.fixedName = QStringLiteral("Notepad");
    setAppProgram(program);
    SrvIp = QStringLiteral("127.0.0.1");
    SrvPort = QStringLiteral("44444");
    SSLSrvPort = QStringLiteral("444");
}

QByteArray tst_AppConfig::fileContent() const
{
    QFile f(m_dir->filePath(QStringLiteral("notepad.xml")));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void tst_AppConfig::writeFile(const QByteArray &content)
{
    QFile f(m_dir->filePath(QStringLiteral("notepad.xml")));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content);
}

void tst_AppConfig::missingFileGetsDefaults()
{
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

    const QStringList defaults{"127.0.0.1", "44444", "444"};
    QTest::newRow("empty root") << QByteArray("<doc/>") << true << defaults;
    QTest::newRow("other root, quoting and blanks")
        << QByteArray("<cfg><entry term='SrvIp'>10.1.1.1</entry><entry term=\"SrvPort\">5000</entry>"
                      "<entry   term =  \"SSLSrvPort\" >6000</entry></cfg>")
        << true << QStringList{"10.1.1.1", "5000", "6000"};
    QTest::newRow("case and unknown keys ignored")
        << QByteArray("<doc><entry term=\"srvip\">1.1.1.1</entry><entry term=\"Other\">x</entry><entry>y</entry></doc>")
        << true << defaults;
    QTest::newRow("nested entry ignored")
        << QByteArray("<doc><group><entry term=\"SrvPort\">1</entry></group></doc>") << true << defaults;
    QTest::newRow("blanks kept, later entry wins")
        << QByteArray("<doc><entry term=\"SrvIp\"> 10.0.0.1 </entry><entry term=\"SrvPort\">1</entry>"
                      "<entry term=\"SrvPort\">2</entry></doc>")
        << true << QStringList{" 10.0.0.1 ", "2", "444"};
    QTest::newRow("empty file") << QByteArray() << false << defaults;
    QTest::newRow("truncated") << QByteArray("<doc><entry term=\"SrvIp\">10.0.0.9") << false << defaults;
}

void tst_AppConfig::readVariants()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, ok);
    QFETCH(QStringList, values);
    writeFile(content);
    if (!ok)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("DOM Parser of <b>notepad.xml</b>: <br>Parse error at line \\d+, column \\d+")));
    QCOMPARE(XmlDomParserCfg::loadSettings(), ok);
    QCOMPARE((QStringList{SrvIp, SrvPort, SSLSrvPort}), values);
}

void tst_AppConfig::roundTripWithEscapes()
{
    SrvIp = QStringLiteral("a&b<c>\"d\"");
    SrvPort = QStringLiteral("4000");
    SSLSrvPort = QStringLiteral("4001");
    QVERIFY(XmlDomParserCfg::saveSettings());
    QVERIFY(fileContent().contains("<entry term = \"SrvIp\">a&amp;b&lt;c&gt;\"d\"</entry>"));
    SrvIp.clear();
    SrvPort.clear();
    SSLSrvPort.clear();
    QVERIFY(XmlDomParserCfg::loadSettings());
    QCOMPARE(SrvIp, QStringLiteral("a&b<c>\"d\""));
    QCOMPARE(SrvPort, QStringLiteral("4000"));
    QCOMPARE(SSLSrvPort, QStringLiteral("4001"));
}

void tst_AppConfig::programKeysFollowTheCommonOnes()
{
    AppProgram program = appProgram();
    m_extra = QStringLiteral("Gullwing");
    program.extraConfig = {{QStringLiteral("ApplicationName"), &m_extra}};
    setAppProgram(program);
    QVERIFY(XmlDomParserCfg::saveSettings());
    QVERIFY(fileContent().contains("    <entry term = \"SSLSrvPort\">444</entry>\n"
                                   "    <entry term = \"ApplicationName\">Gullwing</entry>\n</doc>\n"));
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
        dialog.lineEdit_3->clear();
        QTest::keyClicks(dialog.lineEdit_3, QStringLiteral("10.0.0.20"));
        dialog.accept();
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(SrvIp, QStringLiteral("10.0.0.20"));
        QVERIFY(fileContent().contains("<entry term = \"SrvIp\">10.0.0.20</entry>"));
        QVERIFY(fileContent().contains("<entry term = \"SSLSrvPort\">444</entry>"));
    }
}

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
    dialog.lineEdit_1->selectAll();
    QTest::keyClick(dialog.lineEdit_1, Qt::Key_Delete);
    QTest::keyClicks(dialog.lineEdit_1, port);
    if (!accepted)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("outside 1 to 65535")));
    dialog.accept();
    QCOMPARE(dialog.result() == QDialog::Accepted, accepted);
    QCOMPARE(SrvPort, accepted ? port : QStringLiteral("44444"));
    QCOMPARE(fileContent() == "<doc/>", !accepted);
}

QTEST_MAIN(tst_AppConfig)
#include "tst_appconfig.moc"
