/*
 * Checks how lumeport.xml in the program folder is loaded into the process-wide settings and
 * written from them. Before each test or table row, init() makes a new temporary folder the
 * program folder and restores the default values. A test then writes a file or changes settings,
 * calls XmlDomParserCfg and compares the globals or the bytes on disk.
 */
#include "programdir.h"
#include "xmldomparsercfg.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class tst_ConfigFile : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void missingFileWrittenWithDefaults();
    void read_data();
    void read();
    void malformedKeepsValues_data();
    void malformedKeepsValues();
    void escapingRoundTrip();
    void unwritableFolderFails();

private:
    void writeFile(const QByteArray &content);
    QByteArray readFile() const;
    static void resetDefaults();

    // Replaced in init(), which deletes the folder of the previous test together with its file.
    QScopedPointer<QTemporaryDir> m_dir;
};

// The settings are globals that outlive a test, so without this a value loaded by one row would
// show up in the next. The same values are expected in the file that
// missingFileWrittenWithDefaults() compares.
void tst_ConfigFile::resetDefaults()
{
    SrvPort = QStringLiteral("44443");
    AppPort = QStringLiteral("44444");
    SSLSrvPort = QStringLiteral("443");
    SSLAppPort = QStringLiteral("444");
    AllowedAppHosts = QStringLiteral("127.0.0.1");
    setStickyTimerInterval(QStringLiteral("30"));
}

void tst_ConfigFile::init()
{
    m_dir.reset(new QTemporaryDir);
    setProgramDir(m_dir->path());
    resetDefaults();
}

void tst_ConfigFile::cleanup()
{
    setProgramDir(QString());
}

// A failed QVERIFY here marks the test as failed but returns only from this helper. The file is
// closed on return, so the content is on disk before a load.
void tst_ConfigFile::writeFile(const QByteArray &content)
{
    QFile f(m_dir->filePath(QStringLiteral("lumeport.xml")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// A file that cannot be opened reads as empty, so an empty result does not tell a missing file
// from an empty one.
QByteArray tst_ConfigFile::readFile() const
{
    QFile f(m_dir->filePath(QStringLiteral("lumeport.xml")));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void tst_ConfigFile::missingFileWrittenWithDefaults()
{
    // A missing file is no error: the current settings are written out and loading succeeds.
    QVERIFY(XmlDomParserCfg::loadSettings());
    // Compared byte for byte, so the order of entries, the indent and the blanks around the equals
    // sign are all fixed.
    QCOMPARE(readFile(), QByteArray("<?xml version=\"1.0\"?>\n"
                                    "<doc>\n"
                                    "    <entry term = \"SrvPort\">44443</entry>\n"
                                    "    <entry term = \"AppPort\">44444</entry>\n"
                                    "    <entry term = \"SSLSrvPort\">443</entry>\n"
                                    "    <entry term = \"SSLAppPort\">444</entry>\n"
                                    "    <entry term = \"StickyTimerInterval\">30</entry>\n"
                                    "    <entry term = \"AllowedAppHosts\">127.0.0.1</entry>\n"
                                    "</doc>\n"));
    QCOMPARE(SrvPort, QStringLiteral("44443"));
}

void tst_ConfigFile::read_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("srvPort");
    QTest::addColumn<QString>("sticky");

    // The name of the root element does not matter.
    QTest::newRow("any root") << QByteArray("<config><entry term=\"SrvPort\">5000</entry></config>") << "5000" << "30";
    QTest::newRow("last wins") << QByteArray("<doc><entry term=\"SrvPort\">1</entry><entry term=\"SrvPort\">2</entry></doc>")
                               << "2" << "30";
    // Neither entry matches, one for its tag and the other for its term, so the default port
    // stays.
    QTest::newRow("case-sensitive tag and term")
        << QByteArray("<doc><Entry term=\"SrvPort\">1</Entry><entry term=\"srvport\">2</entry></doc>") << "44443" << "30";
    // Only entries directly below the root count.
    QTest::newRow("nested ignored") << QByteArray("<doc><g><entry term=\"SrvPort\">1</entry></g></doc>") << "44443" << "30";
    // Ports are kept as text and not checked when loading, so "abc" is taken as it is.
    QTest::newRow("not a number kept") << QByteArray("<doc><entry term=\"SrvPort\">abc</entry></doc>") << "abc" << "30";
    QTest::newRow("sticky") << QByteArray("<doc><entry term=\"StickyTimerInterval\">45</entry></doc>") << "44443" << "45";
}

void tst_ConfigFile::read()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, srvPort);
    QFETCH(QString, sticky);
    writeFile(content);
    QVERIFY(XmlDomParserCfg::loadSettings());
    QCOMPARE(SrvPort, srvPort);
    QCOMPARE(stickyTimerInterval(), sticky);
    // No row has an AppPort entry: a setting the file does not mention keeps its value.
    QCOMPARE(AppPort, QStringLiteral("44444"));
}

void tst_ConfigFile::malformedKeepsValues_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty") << QByteArray();
    // The value 1 is readable before the break, but a file that fails to parse must change
    // nothing, so the port stays 44443.
    QTest::newRow("truncated") << QByteArray("<doc><entry term=\"SrvPort\">1</en");
    // The length is given because the data starts with a zero byte; taken as a C string it would
    // be empty and repeat the first row.
    QTest::newRow("binary") << QByteArray("\x00\xff\xfe<<", 5);
}

void tst_ConfigFile::malformedKeepsValues()
{
    QFETCH(QByteArray, content);
    writeFile(content);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("DOM Parser of lumeport.xml: Parse error at line \\d+, column \\d+:")));
    QVERIFY(!XmlDomParserCfg::loadSettings());
    QCOMPARE(SrvPort, QStringLiteral("44443"));
    // A damaged file is left as found, not replaced by defaults as a missing one is.
    QCOMPARE(readFile(), content);
}

void tst_ConfigFile::escapingRoundTrip()
{
    SrvPort = QStringLiteral("4444&5");
    AppPort = QStringLiteral("<a>");
    QVERIFY(XmlDomParserCfg::saveSettings());
    QVERIFY(readFile().contains("    <entry term = \"SrvPort\">4444&amp;5</entry>\n"));
    QVERIFY(readFile().contains("    <entry term = \"AppPort\">&lt;a&gt;</entry>\n"));
    // Without this the values set above would still be in place and the comparison would pass even
    // if nothing were loaded.
    resetDefaults();
    QVERIFY(XmlDomParserCfg::loadSettings());
    QCOMPARE(SrvPort, QStringLiteral("4444&5"));
    QCOMPARE(AppPort, QStringLiteral("<a>"));
}

void tst_ConfigFile::unwritableFolderFails()
{
    // Saving does not create the missing folders, so writing the defaults and then opening the
    // file both fail, each with its own warning.
    setProgramDir(m_dir->filePath(QStringLiteral("no/such/folder")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Unable to save configuration to lumeport.xml file")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("Unable to open configuration file lumeport.xml")));
    QVERIFY(!XmlDomParserCfg::loadSettings());
    QCOMPARE(SrvPort, QStringLiteral("44443"));
}

QTEST_GUILESS_MAIN(tst_ConfigFile)
#include "tst_configfile.moc"
