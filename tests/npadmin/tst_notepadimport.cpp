#include "importdlgimpl.h"
#include "npadminfixture.h"

#include "database.h"
#include "notepadwindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlDriver>
#include <QTextCodec>
#include <QThread>
#include <QTimer>

#include <functional>

#include <sqlite3.h>

namespace {
// The SQLite handle under "local_db".
sqlite3 *localHandle()
{
    const QVariant handle = QSqlDatabase::database(QStringLiteral("local_db")).driver()->handle();
    return handle.isValid() && qstrcmp(handle.typeName(), "sqlite3*") == 0 ? *static_cast<sqlite3 *const *>(handle.data())
                                                                           : nullptr;
}

// Calls a function at every commit on "local_db" until it is deleted.
class CommitHook
{
public:
    explicit CommitHook(std::function<void()> onCommit)
        : m_handle(localHandle())
        , m_onCommit(std::move(onCommit))
    {
        if (m_handle)
            sqlite3_commit_hook(m_handle, &CommitHook::committed, this);
    }
    ~CommitHook()
    {
        if (m_handle)
            sqlite3_commit_hook(m_handle, nullptr, nullptr);
    }
    bool isValid() const { return m_handle != nullptr; }

private:
    static int committed(void *self)
    {
        static_cast<CommitHook *>(self)->m_onCommit();
        return 0; // the commit goes on
    }
    sqlite3 *m_handle;
    std::function<void()> m_onCommit;
};

QByteArray contactLines(int lines)
{
    QByteArray content;
    for (int i = 0; i < lines; ++i)
        content += QByteArray::number(1000 + i % 7) + ";N" + QByteArray::number(i) + ";" + QByteArray::number(i) + "\n";
    return content;
}
}

class tst_NotepadImport : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void importFile_data();
    void importFile();
    void bytesNotValidInTheLocalesEncoding_data();
    void bytesNotValidInTheLocalesEncoding();
    void failedStatementAbandonsItsLineOnly_data();
    void failedStatementAbandonsItsLineOnly();
    void eventLoopRunsDuringImport();
    void oneCommitPerSlice();
    void sliceEndsOnceItsTimeIsSpent();
    void slicesArePausedApart();
    void windowStartsOneImportAtATime();
    void pathThatCannotBeRead();
    void fileDialogFolder();

private:
    QString writeFile(const QString &name, const QByteArray &content)
    {
        const QString path = db.dir->filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return QString();
        return path;
    }

    NotepadDatabase db;
};

void tst_NotepadImport::init()
{
    QVERIFY(db.open());
    QVERIFY(db.exec("INSERT INTO DirNumbers (Id, DN) VALUES (1, '0123'), (2, '77'), (3, '77');"
                    "INSERT INTO Contacts (Id, Dn_Id, Name, Phone) VALUES (1, 1, 'Old', '1');"));
}

void tst_NotepadImport::cleanup()
{
    QTextCodec::setCodecForLocale(nullptr);
    db.close();
}

void tst_NotepadImport::importFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("contacts"); // Dn_Id|Name|Phone of the new contacts
    QTest::addColumn<QStringList>("newNumbers");
    QTest::addColumn<int>("lines");           // the progress bar's range
    QTest::addColumn<QStringList>("rejected"); // the warnings, after "csv file format error: "

    QTest::newRow("blanks trimmed, number created")
        << QByteArray("123 ; Ann Lee ; 555\n") << QStringList{"4|Ann Lee|555"} << QStringList{"4|123"} << 1
        << QStringList{};
    QTest::newRow("empty name and phone are NULL")
        << QByteArray("123;;\n") << QStringList{"4|<null>|<null>"} << QStringList{"4|123"} << 1 << QStringList{};
    QTest::newRow("malformed lines skipped")
        << QByteArray("123;Ann\n123;Ann;555;x\n\n;Ann;555\n;;\n   \n9;Good;1\n") << QStringList{"4|Good|1"}
        << QStringList{"4|9"} << 6
        << QStringList{"line 1 \"123;Ann\"", "line 2 \"123;Ann;555;x\"", "line 4 \";Ann;555\"", "line 5 \";;\"",
                       "line 6 \"   \""};
    QTest::newRow("header line is a record")
        << QByteArray("DN;Name;Phone\n") << QStringList{"4|Name|Phone"} << QStringList{"4|DN"} << 1 << QStringList{};
    QTest::newRow("empty lines, CR LF, no last line end")
        << QByteArray("\n1;A;1\r\n\r\n1;B;2") << QStringList{"4|A|1", "4|B|2"} << QStringList{"4|1"} << 2
        << QStringList{};
    QTest::newRow("existing number by its exact text")
        << QByteArray("0123;Zoe;9\n123;Max;8\n") << QStringList{"1|Zoe|9", "4|Max|8"} << QStringList{"4|123"} << 2
        << QStringList{};
    QTest::newRow("number in two rows: the first")
        << QByteArray("77;Two;2\n") << QStringList{"2|Two|2"} << QStringList{} << 1 << QStringList{};
    QTest::newRow("quotes and SQL stay text")
        << QByteArray("1' OR '1'='1;O'Brien\";1\n1);DROP TABLE Contacts;--;x\n")
        << QStringList{"4|O'Brien\"|1"} << QStringList{"4|1' OR '1'='1"} << 2
        << QStringList{"line 2 \"1);DROP TABLE Contacts;--;x\""};
    QTest::newRow("overlong line skipped whole")
        << (QByteArray(5000, 'x') + "\n5;Tail;5\n") << QStringList{"4|Tail|5"} << QStringList{"4|5"} << 2
        << QStringList{"line 1 is longer than 4096 bytes"};
    QTest::newRow("long fields imported whole")
        << (QByteArray(1000, '1') + ";" + QByteArray(2000, 'n') + ";" + QByteArray(1000, '2') + "\n")
        << QStringList{"4|" + QString(2000, 'n') + "|" + QString(1000, '2')} << QStringList{"4|" + QString(1000, '1')} << 1
        << QStringList{};
    // The longest line filed is 4096 bytes, its line end not counted.
    const auto line = [](int bytes) { return "9;" + QByteArray(bytes - 4, 'n') + ";1"; };
    const QStringList filed{"4|" + QString(4092, 'n') + "|1"};
    QTest::newRow("line of 4096 bytes filed")
        << line(4096) + "\n" << filed << QStringList{"4|9"} << 1 << QStringList{};
    QTest::newRow("line of 4096 bytes with CR LF filed")
        << line(4096) + "\r\n" << filed << QStringList{"4|9"} << 1 << QStringList{};
    QTest::newRow("last line of 4096 bytes without line end filed")
        << line(4096) << filed << QStringList{"4|9"} << 1 << QStringList{};
    const QStringList tooLong{"line 1 is longer than 4096 bytes"};
    QTest::newRow("line of 4097 bytes skipped whole")
        << line(4097) + "\n5;Tail;5\n" << QStringList{"4|Tail|5"} << QStringList{"4|5"} << 2 << tooLong;
    QTest::newRow("line of 4097 bytes with CR LF skipped whole")
        << line(4097) + "\r\n5;Tail;5\r\n" << QStringList{"4|Tail|5"} << QStringList{"4|5"} << 2 << tooLong;
    QTest::newRow("last line of 4097 bytes without line end skipped")
        << line(4097) << QStringList{} << QStringList{} << 1 << tooLong;
    QTest::newRow("empty file") << QByteArray() << QStringList{} << QStringList{} << 0 << QStringList{};
}

void tst_NotepadImport::importFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, contacts);
    QFETCH(QStringList, newNumbers);
    QFETCH(int, lines);
    QFETCH(QStringList, rejected);

    // Each rejected line is warned of by its number.
    for (const QString &warning : qAsConst(rejected))
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("csv file format error: " + QRegularExpression::escape(warning) + " $"));
    importDlgImpl dialog;
    QVERIFY(dialog.progressBar->isHidden());
    dialog.lineEdit_1->setText(writeFile("contacts.csv", content));
    dialog.OkButton->click();
    QTRY_COMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.progressBar->isHidden());
    QCOMPARE(dialog.progressBar->maximum(), lines);
    QCOMPARE(dialog.progressBar->value(), lines);

    QCOMPARE(NotepadDatabase::rows("SELECT Dn_Id, Name, Phone FROM Contacts WHERE Id > 1 ORDER BY Id"), contacts);
    QCOMPARE(NotepadDatabase::rows("SELECT Id, DN FROM DirNumbers WHERE Id > 3 ORDER BY Id"), newNumbers);
    // What was stored before stays as it was.
    QCOMPARE(NotepadDatabase::rows("SELECT * FROM Contacts WHERE Id = 1"), QStringList{"1|1|Old|1"});
    QCOMPARE(NotepadDatabase::rows("SELECT * FROM DirNumbers WHERE Id <= 3"), (QStringList{"1|0123", "2|77", "3|77"}));
}

void tst_NotepadImport::bytesNotValidInTheLocalesEncoding_data()
{
    QTest::addColumn<QByteArray>("locale"); // the locale's encoding
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("contacts"); // Name|Phone of the new contacts
    QTest::addColumn<QList<int>>("warned"); // line numbers, empty lines counted
    QTest::addColumn<QList<int>>("nul");    // line numbers of the lines holding NUL bytes

    const QString bad(QChar::ReplacementCharacter);
    // A name in windows-1251, a line cut short within a character, a byte
    // order mark and a replacement character the file holds as text; each
    // file ends with a rejected line.
    QTest::newRow("UTF-8")
        << QByteArray("UTF-8")
        << QByteArray("\xef\xbb\xbf" "1;\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd;1\n\n2;\xc8\xe2\xe0\xed;2\n3;\xef\xbf\xbd;3\n"
                      "4;Cut;4\xe2\x82\n5;\xff\n")
        << QStringList{"\u0418\u0432\u0430\u043d|1", QString(4, bad[0]) + "|2", bad + "|3", "Cut|4" + bad + bad}
        << QList<int>{3, 5, 6} << QList<int>{};
    // An encoding whose decoder does not count what it replaces.
    QTest::newRow("Shift-JIS")
        << QByteArray("Shift_JIS") << QByteArray("1;\x93\xfa\x96\x7b;1\n2;a\xff" "b;2\n3;\x80\n")
        << QStringList{"\u65e5\u672c|1", "a" + bad + "b|2"} << QList<int>{2, 3} << QList<int>{};
    QTest::newRow("clean lines after a bad one")
        << QByteArray("UTF-8") << QByteArray("1;\xff;1\n2;Plain;2\n3;Plain;3\n4\n")
        << QStringList{bad + "|1", "Plain|2", "Plain|3"} << QList<int>{1} << QList<int>{};
    // A NUL is no text either: the line is filed with a replacement
    // character in its place, whatever else the line holds.
    static const char nulBytes[] = "1;nul\0inside;1\n2;Plain;2\n3;\xff\0;\0\n4;Plain;4\n\0\n";
    QTest::newRow("NUL bytes")
        << QByteArray("UTF-8") << QByteArray(nulBytes, sizeof nulBytes - 1)
        << QStringList{"nul" + bad + "inside|1", "Plain|2", bad + bad + "|" + bad, "Plain|4"} << QList<int>{3}
        << QList<int>{1, 3, 5};
}

// The locale's encoding decides how a line reads; bytes that are not text in
// it, and NUL bytes, become replacement characters, each such line warned of
// by its number and counted in the summary.
void tst_NotepadImport::bytesNotValidInTheLocalesEncoding()
{
    QFETCH(QByteArray, locale);
    QFETCH(QByteArray, content);
    QFETCH(QStringList, contacts);
    QFETCH(QList<int>, warned);
    QFETCH(QList<int>, nul);
    QTextCodec *codec = QTextCodec::codecForName(locale);
    QVERIFY(codec);
    QTextCodec::setCodecForLocale(codec);

    for (int line : warned)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QString("csv file encoding error: line %1 holds bytes not"
                                                                      " valid in %2 \\(read as U\\+FFFD\\)").arg(line).arg(QString(codec->name()))));
    for (int line : nul)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QString("csv file encoding error: line %1 holds NUL bytes"
                                                                      " \\(read as U\\+FFFD\\)").arg(line)));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("csv file format error"));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QString("Import of \".*contacts.csv\" : %1 of %2 lines filed, %3 held"
                                                                " NUL bytes, %4 held bytes not valid in %5 $")
                                                            .arg(contacts.size()).arg(contacts.size() + 1)
                                                            .arg(nul.size()).arg(warned.size()).arg(QString(codec->name()))));
    importDlgImpl dialog;
    dialog.lineEdit_1->setText(writeFile("contacts.csv", content));
    dialog.OkButton->click();
    QTRY_COMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(NotepadDatabase::rows("SELECT Name, Phone FROM Contacts WHERE Id > 1 ORDER BY Id"), contacts);
    // What SQLite itself reads of the names is the whole text.
    QStringList lengths;
    for (const QString &contact : qAsConst(contacts))
        lengths << QString::number(contact.section('|', 0, 0).size());
    QCOMPARE(NotepadDatabase::rows("SELECT length(Name) FROM Contacts WHERE Id > 1 ORDER BY Id"), lengths);
}

void tst_NotepadImport::failedStatementAbandonsItsLineOnly_data()
{
    // How the failing statement ends: only itself, or the whole transaction
    // it runs in (then there is nothing left to go on with but the line).
    QTest::addColumn<QString>("raise");
    QTest::newRow("statement aborted") << "ABORT";
    QTest::newRow("transaction rolled back") << "ROLLBACK";
    QTest::newRow("statement failed") << "FAIL";
}

void tst_NotepadImport::failedStatementAbandonsItsLineOnly()
{
    QFETCH(QString, raise);
    // Refused rows: the contact "Bad" and the number "bad".
    QVERIFY(db.exec(QString("CREATE TRIGGER RefuseContact BEFORE INSERT ON Contacts WHEN NEW.Name = 'Bad'"
                            " BEGIN SELECT RAISE(%1, 'refused'); END;"
                            "CREATE TRIGGER RefuseNumber BEFORE INSERT ON DirNumbers WHEN NEW.DN = 'bad'"
                            " BEGIN SELECT RAISE(%1, 'refused'); END;").arg(raise).toUtf8()));
    // All in one transaction's worth of lines.
    const QByteArray content = "1;A;1\n2;Bad;2\n3;C;3\nbad;D;4\n4;E;5\n1;F;6\n";
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("Import of \".*contacts.csv\" : 4 of 6 lines filed"));

    importDlgImpl dialog;
    dialog.lineEdit_1->setText(writeFile("contacts.csv", content));
    dialog.OkButton->click();
    QTRY_COMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.progressBar->value(), 6);

    // The other lines are filed once each; the number inserted before its
    // contact failed stays.
    QCOMPARE(NotepadDatabase::rows("SELECT d.DN, c.Name, c.Phone FROM Contacts c JOIN DirNumbers d ON d.Id = c.Dn_Id"
                                   " WHERE c.Id > 1 ORDER BY c.Id"),
             (QStringList{"1|A|1", "3|C|3", "4|E|5", "1|F|6"}));
    QCOMPARE(NotepadDatabase::rows("SELECT DN FROM DirNumbers WHERE Id > 3 ORDER BY Id"),
             (QStringList{"1", "2", "3", "4"}));
}

void tst_NotepadImport::eventLoopRunsDuringImport()
{
    // Enough lines for several transactions.
    const int lines = 3 * importDlgImpl::SliceLines + 10;
    QByteArray content;
    for (int i = 0; i < lines; ++i)
        content += QByteArray::number(1000 + i % 7) + ";N" + QByteArray::number(i) + ";" + QByteArray::number(i) + "\n";

    importDlgImpl dialog;
    dialog.lineEdit_1->setText(writeFile("contacts.csv", content));

    // What else runs in the program while the import goes on: a phone
    // session's statement, and attempts to close the dialog or to start
    // the import again.
    QStringList seenMidway;
    QTimer other;
    other.setInterval(0);
    connect(&other, &QTimer::timeout, [&] {
        const int value = dialog.progressBar->value();
        if (!seenMidway.isEmpty() || value <= 0 || value >= lines)
            return;
        QSqlQuery query(QSqlDatabase::database("local_db"));
        QMutexLocker lock(&dbMutex);
        // No transaction of the import is open while the loop runs.
        seenMidway << (query.exec("BEGIN") && query.exec("INSERT INTO Contacts (Dn_Id, Name) VALUES (1, 'Session')")
                               && query.exec("COMMIT") ? "own transaction" : "inside the import's");
        lock.unlock();
        seenMidway << (QApplication::activeModalWidget() == &dialog ? "modal" : "not modal");
        dialog.reject();
        dialog.close();
        dialog.OkButton->click();
        seenMidway << (dialog.isVisible() ? "open" : "closed");
    });
    QTimer::singleShot(0, &dialog, [&] {
        other.start();
        dialog.OkButton->click();
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));

    QCOMPARE(seenMidway, (QStringList{"own transaction", "modal", "open"}));
    QCOMPARE(dialog.progressBar->value(), lines);
    // Every line once, and the session's row.
    QCOMPARE(NotepadDatabase::rows("SELECT COUNT(*), COUNT(DISTINCT Name) FROM Contacts WHERE Id > 1 AND Name <> 'Session'"),
             QStringList{QString("%1|%1").arg(lines)});
    QCOMPARE(NotepadDatabase::rows("SELECT Dn_Id FROM Contacts WHERE Name = 'Session'"), QStringList{"1"});
}

// A slice's lines are filed in one transaction: the import commits once per
// slice, not once per statement.
void tst_NotepadImport::oneCommitPerSlice()
{
    const int lines = 3 * importDlgImpl::SliceLines + 10;
    importDlgImpl dialog;
    dialog.lineEdit_1->setText(writeFile("contacts.csv", contactLines(lines)));
    int commits = 0;
    CommitHook hook([&commits] { ++commits; });
    QVERIFY(hook.isValid());

    // The slices as the event loop sees them: the progress moves on between
    // two of its passes.
    int slices = 0;
    int seen = 0;
    const auto look = [&] {
        const int value = dialog.progressBar->value();
        if (value > seen) {
            ++slices;
            seen = value;
        }
    };
    QTimer pass;
    pass.setInterval(0);
    connect(&pass, &QTimer::timeout, look);
    QTimer::singleShot(0, &dialog, [&] {
        pass.start();
        dialog.OkButton->click();
    });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    look();
    QCOMPARE(seen, lines);
    QVERIFY2(slices >= 4, qPrintable(QString::number(slices)));
    // A slice that finds the file's end at once commits nothing new.
    QVERIFY2(commits >= slices && commits <= slices + 1,
             qPrintable(QString("%1 commits for %2 slices").arg(commits).arg(slices)));
}

// A slice ends once its time is spent, however few lines it has filed: with
// every contact taking more than half the time of a slice, no slice files
// more than two.
void tst_NotepadImport::sliceEndsOnceItsTimeIsSpent()
{
    sqlite3 *handle = localHandle();
    QVERIFY(handle);
    QCOMPARE(sqlite3_create_function(handle, "pause", 1, SQLITE_UTF8, nullptr,
                                     [](sqlite3_context *context, int, sqlite3_value **args) {
                                         QThread::msleep(ulong(sqlite3_value_int(args[0])));
                                         sqlite3_result_null(context);
                                     },
                                     nullptr, nullptr),
             SQLITE_OK);
    QSqlQuery slow(QSqlDatabase::database("local_db"));
    QVERIFY(slow.exec(QString("CREATE TEMP TRIGGER SlowContact BEFORE INSERT ON Contacts BEGIN SELECT pause(%1); END")
                          .arg(importDlgImpl::SliceMs / 2 + 5)));

    const int lines = 8;
    importDlgImpl dialog;
    dialog.lineEdit_1->setText(writeFile("contacts.csv", contactLines(lines)));
    QList<int> filedAtCommit;
    CommitHook hook([&] { filedAtCommit << dialog.progressBar->value(); });
    dialog.OkButton->click();
    QTRY_COMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(NotepadDatabase::rows("SELECT COUNT(*) FROM Contacts WHERE Id > 1"), QStringList{QString::number(lines)});

    int before = 0;
    for (int filed : qAsConst(filedAtCommit)) {
        QVERIFY2(filed - before <= 2, qPrintable(QString("a slice filed lines %1 to %2").arg(before + 1).arg(filed)));
        before = filed;
    }
    QCOMPARE(before, lines);
}

// Between two slices the import pauses, so that the phones' frames get the
// time one pass of the event loop would not give them: a timer started at a
// slice's commit and due just before the pause can end always fires before
// the next slice begins (timers fire in the order they fall due, however late
// the loop runs).
void tst_NotepadImport::slicesArePausedApart()
{
    const int lines = 3 * importDlgImpl::SliceLines + 10;
    importDlgImpl dialog;
    dialog.lineEdit_1->setText(writeFile("contacts.csv", contactLines(lines)));
    QList<int> filedMeanwhile; // by each probe's time, since the commit that started it
    CommitHook hook([&] {
        const int filedAtCommit = dialog.progressBar->value();
        QTimer::singleShot(importDlgImpl::PauseMs - 1, Qt::PreciseTimer, &dialog, [&, filedAtCommit] {
            filedMeanwhile << dialog.progressBar->value() - filedAtCommit;
        });
    });
    QVERIFY(hook.isValid());
    QTimer::singleShot(0, &dialog, [&] { dialog.OkButton->click(); });
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QCOMPARE(dialog.progressBar->value(), lines);
    QVERIFY2(filedMeanwhile.count(0) == filedMeanwhile.size(),
             "the next slice ran before the pause after a commit was over");
    // The last slice's commit ends the import: no slice is left to wait for.
    QVERIFY2(filedMeanwhile.size() >= 3, qPrintable(QString::number(filedMeanwhile.size())));
}

void tst_NotepadImport::windowStartsOneImportAtATime()
{
    QByteArray content;
    for (int i = 0; i < 2 * importDlgImpl::SliceLines; ++i)
        content += "5;N" + QByteArray::number(i) + ";1\n";
    const QString path = writeFile("contacts.csv", content);
    NotepadWindow window;
    int opened = 0;
    setDialogRunner([&](QDialog *d) {
        ++opened;
        auto *import = qobject_cast<importDlgImpl *>(d);
        if (!import || opened > 1)
            return int(QDialog::Rejected);
        import->lineEdit_1->setText(path);
        QTimer::singleShot(0, import, [&window, import] {
            import->OkButton->click();
            // The window's command once more while the import runs.
            QTimer::singleShot(0, &window, [&window] { window.actionImport->trigger(); });
        });
        return import->exec();
    });
    window.actionImport->trigger();
    setDialogRunner(nullptr);
    QCOMPARE(opened, 1);
    QCOMPARE(NotepadDatabase::rows("SELECT COUNT(*) FROM Contacts WHERE Id > 1"),
             QStringList{QString::number(2 * importDlgImpl::SliceLines)});
}

void tst_NotepadImport::pathThatCannotBeRead()
{
    QStringList asked;
    setDialogRunner(answerQuestions(QMessageBox::Ok, &asked));
    importDlgImpl dialog;
    dialog.OkButton->click();
    QVERIFY(asked.isEmpty());

    const QString missing = db.dir->filePath("missing.csv");
    dialog.lineEdit_1->setText(missing);
    dialog.OkButton->click();
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(asked.size(), 1);
    QVERIFY2(asked[0].startsWith("My Notepad / Cannot read file " + missing + ":\n"), qPrintable(asked[0]));
    QVERIFY(dialog.progressBar->isHidden());

    // A folder or a device that never ends is refused the same way.
    for (const QString &path : {db.dir->path(), QStringLiteral("/dev/zero")}) {
        dialog.lineEdit_1->setText(path);
        dialog.OkButton->click();
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QCOMPARE(asked.last(), "My Notepad / Cannot read file " + path + ":\nNot a regular file.");
    }
    QCOMPARE(asked.size(), 3);
}

void tst_NotepadImport::fileDialogFolder()
{
    // The first file dialog of a run opens in the program's csv folder.
    QVERIFY(QDir(db.dir->path()).mkpath("csv/more"));
    const QString chosen = writeFile("csv/more/a.csv", "1;A;1\n");
    QStringList folders;
    setDialogRunner([&](QDialog *d) {
        auto *files = qobject_cast<QFileDialog *>(d);
        if (!files)
            return int(QDialog::Rejected);
        folders << files->directory().absolutePath();
        files->selectFile(chosen);
        return int(QDialog::Accepted);
    });
    importDlgImpl dialog;
    dialog.pushButton_1->click();
    QCOMPARE(dialog.lineEdit_1->text(), chosen);
    QVERIFY(dialog.lineEdit_1->isModified());

    // The next one, in any import dialog, opens where the last file was.
    importDlgImpl next;
    next.pushButton_1->click();
    QCOMPARE(folders, (QStringList{QDir(db.dir->filePath("csv")).absolutePath(), QFileInfo(chosen).absolutePath()}));

    // Cancelled: the path stays.
    setDialogRunner([](QDialog *) { return int(QDialog::Rejected); });
    next.lineEdit_1->setText("kept");
    next.pushButton_1->click();
    QCOMPARE(next.lineEdit_1->text(), QString("kept"));
}

QTEST_MAIN(tst_NotepadImport)
#include "tst_notepadimport.moc"
