#ifndef ENDTOENDRIG_H
#define ENDTOENDRIG_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtTest>

// The real server and one real application as processes, run from a folder of
// their own with fresh databases, loopback ports and the phones' credentials
// set through the server's own command line. The steps check themselves with
// QVERIFY/QCOMPARE; the caller returns when QTest::currentTestFailed().
class EndToEndRig
{
public:
    // application names the program, its database (application.db from
    // sql/application.sql) and its settings file (application.xml).
    explicit EndToEndRig(const QString &application);
    ~EndToEndRig();

    // The folder, the copied programs and the server's and the
    // application's databases.
    void prepare();
    // The settings files (applicationEntries: the application's entries,
    // %1 the server's application port), the phones' credentials; starts
    // the server, then, once it has bound its ports, the application,
    // and waits until the application has registered. A failed start prints
    // both programs' output.
    void start(const QString &applicationEntries);
    // Ends the application, then the server.
    void stop();

    QString filePath(const QString &name) const { return dir.filePath(name); }
    void startProcess(QProcess &p, const QString &program, const QStringList &args = {});
    static int freePort();

    QTemporaryDir dir;
    QProcess server;
    QProcess application;
    int phonesPort = 0;
    int appPort = 0;
    QByteArray user = "phoneuser";
    QByteArray password = "e2e-secret";

private:
    void writeSettings(const QString &name, const QString &entries);
    void failStart(const char *what);

    QString m_name;
    // The programs' output read while they started.
    QByteArray serverOutput;
    QByteArray applicationOutput;
};

// Waits until the phone's picture has stopped changing for quietMs (ten
// seconds at the most). Screen: a simulated phone's screen channel.
template <typename Screen>
void settleScreen(Screen &screen, int quietMs = 400)
{
    int seen = screen.reader().updateTotal();
    QElapsedTimer quiet;
    quiet.start();
    QElapsedTimer total;
    total.start();
    while (quiet.elapsed() < quietMs && total.elapsed() < 10000) {
        QTest::qWait(50);
        if (screen.reader().updateTotal() != seen) {
            seen = screen.reader().updateTotal();
            quiet.restart();
        }
    }
}

#endif
