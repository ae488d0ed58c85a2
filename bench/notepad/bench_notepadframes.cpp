// Prints the CPU time a notepad screen spends on one frame of its whole
// screen (render plus PNG encoding) and the frame's size, for every zlib
// level, on the list page of a 2007 and of two 11x screens.
#include "notepadimpl11x.h"
#include "benchusage.h"
#include "notepadimpl2007.h"
#include "programdir.h"
#include "testdatabases.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTextStream>

#include <ctime>

namespace {

// CPU time used so far by the whole process, all its threads together, in milliseconds. Time spent
// waiting does not count, and only the difference of two calls means anything.
double cpuMs()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

// Qt's PNG writer maps quality q to the zlib level (100 - q) * 9 / 91.
int qualityForLevel(int level) { return 100 - (level * 91 + 8) / 9; }

// Passed to each screen as its main object: main() emits these signals to set up the session, and
// the slot takes the messages that come back.
class BenchMain : public QWidget
{
    Q_OBJECT
signals:
    void sgn_rfbPointerEvent(const int, const QString &, const POINTEREVENT &);
    void sgn_rfbKeyEvent(const int, const QString &, const KEYEVENT &);
    void sgn_rfbFBUpdate(const int, const QString &, const FRAMEBUFFER_UPDATE_REQUEST &);
    void sgn_rfbClientCutText(const int, const QString &, const QString &);
    void sgn_rfbSetCookie(const int, const QString &, QString &, QString &);
    void sgn_deleteSession(const int, const QString &);
    void sgn_ctrlSessionId(const int, const QString &, const QString &);
public slots:
    // Keeps only the size of the body, and each message overwrites the last, so the table shows
    // the size of the final frame of a measurement.
    void slt_sendMsg(QMSG_HEADER &, QByteArray &body) { lastBytes = body.size(); }
public:
    int lastBytes = 0;
};

} // namespace

static const char Usage[] =
    "usage: bench_notepadframes [ROUNDS]\n"
    "  ROUNDS: frames per measurement (default: 100)\n"
    "  CPU time of one whole-screen notepad frame (render plus PNG) and its size, per\n"
    "  zlib level, for a 2007 and two 11x screens.\n";

int main(int argc, char *argv[])
{
    if (printUsageIfAsked(argc, argv, Usage))
        return 0;
    // Has to be set before QApplication is constructed, because that is when Qt picks its platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    const int rounds = argc > 1 ? QByteArray(argv[1]).toInt() : 100;

    QTemporaryDir dir;
    if (!TestDatabases::create(dir.path(), "notepad.db", "notepad.sql"))
        return 1;
    QString rows;
    // The first row gets no leading comma. For i = 7 the row is ,(1, 'Contact 07', '5550107').
    for (int i = 0; i < 40; ++i)
        rows += QString("%1(1, 'Contact %2', '55501%2')").arg(i ? "," : "").arg(i, 2, 10, QChar('0'));
    TestDatabases::exec(dir.filePath("notepad.db"),
                        "INSERT INTO DirNumbers (Id, DN) VALUES (1, '5551'); INSERT INTO Contacts (Dn_Id, Name, Phone) VALUES "
                            + rows + ";");
    setProgramDir(dir.path());
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "local_db");
    db.setDatabaseName(dir.filePath("notepad.db"));
    db.open();

    BenchMain main;
    QTextStream out(stdout);
    out << "rounds per figure: " << rounds << "\n";
    out << "model  level  grab+png ms (CPU)  png only ms  frame bytes\n";
    for (int model : {1, 2, 5}) {
        Notepad *screen = model == 1
            ? static_cast<Notepad *>(new NotepadImpl2007(2, "s", quint8(model), &main, Qt::Window))
            : static_cast<Notepad *>(new NotepadImpl11x(2, "s", quint8(model), &main, Qt::Window));
        screen->show();
        // The ids 2 and "s" are those the screen was constructed with. The control session "c" is
        // announced first, since the cookie below is sent under that id.
        emit main.sgn_ctrlSessionId(2, "s", "c");
        // The signal takes both strings by non-const reference, so they have to be variables.
        QString name = "PrimeDN", value = "5551";
        emit main.sgn_rfbSetCookie(2, "c", name, value);
        for (int level = -1; level <= 9; ++level) {
            // Level -1 leaves the quality at Qt's default. Level 6 gives 100 - 554 / 9 = 39, which
            // Qt maps back to 61 * 9 / 91 = 6.
            Notepad::pngQuality = level < 0 ? -1 : qualityForLevel(level);
            // Grabbed once outside the timed loop, so that the first figure holds the encoding
            // alone.
            const QPixmap pixmap = screen->grab();
            double t0 = cpuMs();
            for (int i = 0; i < rounds; ++i) {
                QByteArray png;
                QBuffer buffer(&png);
                buffer.open(QIODevice::WriteOnly);
                pixmap.save(&buffer, "PNG", Notepad::pngQuality);
            }
            const double encodeMs = (cpuMs() - t0) / rounds;
            t0 = cpuMs();
            for (int i = 0; i < rounds; ++i) {
                // One round is a snapshot followed by sending it, so this figure includes the
                // rendering that the loop above leaves out.
                screen->slt_Snapshot();
                screen->sendNextFrame();
            }
            const double frameMs = (cpuMs() - t0) / rounds;
            out << QString("%1      %2  %3  %4  %5\n")
                       .arg(model)
                       .arg(level < 0 ? QString("def") : QString::number(level), 5)
                       .arg(frameMs, 17, 'f', 3)
                       .arg(encodeMs, 11, 'f', 3)
                       .arg(main.lastBytes, 11);
            out.flush();
        }
        // Deleted before the next model is built, so that it no longer receives the signals
        // emitted for that one.
        delete screen;
    }
    return 0;
}

#include "bench_notepadframes.moc"
