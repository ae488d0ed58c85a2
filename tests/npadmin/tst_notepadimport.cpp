#include "importdlgimpl.h"
#include "npadminfixture.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>

class tst_NotepadImport : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void importFile_data();
    void importFile();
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
    db.close();
}

void tst_NotepadImport::importFile_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("contacts"); // Dn_Id|Name|Phone of the new contacts
    QTest::addColumn<QStringList>("newNumbers");
    QTest::addColumn<int>("lines");           // the progress bar's range

    QTest::newRow("blanks trimmed, number created")
        << QByteArray("123 ; Ann Lee ; 555\n") << QStringList{"4|Ann Lee|555"} << QStringList{"4|123"} << 1;
    QTest::newRow("empty name and phone are NULL")
        << QByteArray("123;;\n") << QStringList{"4|<null>|<null>"} << QStringList{"4|123"} << 1;
    QTest::newRow("malformed lines skipped")
        << QByteArray("123;Ann\n123;Ann;555;x\n;Ann;555\n;;\n   \n9;Good;1\n") << QStringList{"4|Good|1"}
        << QStringList{"4|9"} << 6;
    QTest::newRow("header line is a record")
        << QByteArray("DN;Name;Phone\n") << QStringList{"4|Name|Phone"} << QStringList{"4|DN"} << 1;
    QTest::newRow("empty lines, CR LF, no last line end")
        << QByteArray("\n1;A;1\r\n\r\n1;B;2") << QStringList{"4|A|1", "4|B|2"} << QStringList{"4|1"} << 2;
    QTest::newRow("existing number by its exact text")
        << QByteArray("0123;Zoe;9\n123;Max;8\n") << QStringList{"1|Zoe|9", "4|Max|8"} << QStringList{"4|123"} << 2;
    QTest::newRow("number in two rows: the first")
        << QByteArray("77;Two;2\n") << QStringList{"2|Two|2"} << QStringList{} << 1;
    QTest::newRow("quotes and SQL stay text")
        << QByteArray("1' OR '1'='1;O'Brien\";1\n1);DROP TABLE Contacts;--;x\n")
        << QStringList{"4|O'Brien\"|1"} << QStringList{"4|1' OR '1'='1"} << 2;
    QTest::newRow("overlong line skipped whole")
        << (QByteArray(5000, 'x') + "\n5;Tail;5\n") << QStringList{"4|Tail|5"} << QStringList{"4|5"} << 2;
    QTest::newRow("overlong fields rejected")
        << (QByteArray(34, '1') + ";a;1\n5;" + QByteArray(51, 'n') + ";1\n5;n;" + QByteArray(34, '1') + "\n")
        << QStringList{} << QStringList{} << 3;
    QTest::newRow("longest fields kept")
        << (QByteArray(33, '1') + ";" + QByteArray(50, 'n') + ";" + QByteArray(33, '2') + "\n")
        << QStringList{"4|" + QString(50, 'n') + "|" + QString(33, '2')} << QStringList{"4|" + QString(33, '1')} << 1;
    QTest::newRow("empty file") << QByteArray() << QStringList{} << QStringList{} << 0;
}

void tst_NotepadImport::importFile()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, contacts);
    QFETCH(QStringList, newNumbers);
    QFETCH(int, lines);

    importDlgImpl dialog;
    QVERIFY(dialog.progressBar->isHidden());
    dialog.lineEdit_1->setText(writeFile("contacts.csv", content));
    dialog.OkButton->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.progressBar->isHidden());
    QCOMPARE(dialog.progressBar->maximum(), lines);
    QCOMPARE(dialog.progressBar->value(), lines);

    QCOMPARE(NotepadDatabase::rows("SELECT Dn_Id, Name, Phone FROM Contacts WHERE Id > 1 ORDER BY Id"), contacts);
    QCOMPARE(NotepadDatabase::rows("SELECT Id, DN FROM DirNumbers WHERE Id > 3 ORDER BY Id"), newNumbers);
    // What was stored before stays as it was.
    QCOMPARE(NotepadDatabase::rows("SELECT * FROM Contacts WHERE Id = 1"), QStringList{"1|1|Old|1"});
    QCOMPARE(NotepadDatabase::rows("SELECT * FROM DirNumbers WHERE Id <= 3"), (QStringList{"1|0123", "2|77", "3|77"}));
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
        QVERIFY2(asked.last().startsWith("My Notepad / Cannot read file " + path + ":\n"), qPrintable(asked.last()));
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
