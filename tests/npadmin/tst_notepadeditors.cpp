/*
 * Drives the notepad's number and contact editors through their own widgets and compares what
 * reaches the database. The editors take pointers to records read beforehand: with a null record
 * OK inserts a row, otherwise it updates the row the record came from. Each test starts from the
 * rows init() files, and cleanup() closes the database again, so tests do not see one another's
 * changes. Stored rows are compared as text, with columns joined by "|" and NULL written as
 * "<null>".
 */
#include "editcontractimpl.h"
#include "editdnimpl.h"
#include "npadminfixture.h"

#include <QLineEdit>
#include <QSqlRecord>

class tst_NotepadEditors : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void addNumber_data();
    void addNumber();
    void editNumber();
    void fieldsRefuseWhatTheyCannotHold_data();
    void fieldsRefuseWhatTheyCannotHold();
    void addAndEditContact();
    void contactWithoutNumberThrows();
    void failedWriteKeepsTheDialogOpen();
    void deletionAsksFirst();

private:
    // Returns a copy of the first row, so it stays usable after its table has changed or been
    // dropped. The query ends with the function and leaves no open SELECT that would make SQLite
    // refuse a later DROP TABLE. Errors are not reported: without a row the fields hold no values.
    static QSqlRecord record(const QString &sql)
    {
        QSqlQuery query(QSqlDatabase::database(QStringLiteral("local_db")));
        query.exec(sql);
        query.next();
        return query.record();
    }

    NotepadDatabase db;
};

void tst_NotepadEditors::init()
{
    QVERIFY(db.open());
    // The tests rely on these Ids: new rows are looked up above 2, and each contact hangs under
    // the number with its own Id. "0012" would lose its zeros if it were ever handled as an
    // integer.
    QVERIFY(db.exec("INSERT INTO DirNumbers (Id, DN) VALUES (1, '0012'), (2, '300');"
                    "INSERT INTO Contacts (Id, Dn_Id, Name, Phone) VALUES (1, 1, 'Anna', '100'), (2, 2, 'Zed', '200');"));
}

void tst_NotepadEditors::cleanup()
{
    db.close();
}

void tst_NotepadEditors::addNumber_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored");
    QTest::newRow("leading zeros") << "0042" << "0042|text";
    QTest::newRow("star hash comma") << "*12#,3" << "*12#,3|text";
    QTest::newRow("empty is NULL") << "" << "<null>|null";
    QTest::newRow("existing text gives a second row") << "300" << "300|text";
}

void tst_NotepadEditors::addNumber()
{
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    EditDnImpl editor(nullptr, Qt::WindowFlags(), nullptr);
    QCOMPARE(editor.windowTitle(), QString("Add new DN :"));
    QCOMPARE(editor.Infolabel->text(), QString("New"));
    // The editor is not shown here, so isVisible() would be false for all its fields; isHidden()
    // tells the ones hidden explicitly.
    QVERIFY(editor.lineEdit_2->isHidden() && editor.lineEdit_3->isHidden());
    editor.lineEdit_1->setText(typed);
    editor.OkButton->click();
    QCOMPARE(editor.result(), int(QDialog::Accepted));
    // typeof() tells text from an integer and NULL from an empty string. Comparing the whole list
    // also proves that exactly one row was added, even for "300", which row 2 already holds.
    QCOMPARE(NotepadDatabase::rows("SELECT DN, typeof(DN) FROM DirNumbers WHERE Id > 2"), QStringList{stored});
}

void tst_NotepadEditors::editNumber()
{
    const QSqlRecord rec = record("SELECT * FROM DirNumbers WHERE Id = 1");
    EditDnImpl editor(nullptr, Qt::WindowFlags(), &rec);
    QCOMPARE(editor.windowTitle(), QString("Edit  :"));
    QCOMPARE(editor.Infolabel->text(), QString());
    QCOMPARE(editor.lineEdit_1->text(), QString("0012"));
    editor.lineEdit_1->setText("00120");
    editor.OkButton->click();
    QCOMPARE(editor.result(), int(QDialog::Accepted));
    // The whole table is compared, so an insert in place of the update, or a change to row 2,
    // would show.
    QCOMPARE(NotepadDatabase::rows("SELECT * FROM DirNumbers ORDER BY Id"), (QStringList{"1|00120", "2|300"}));
}

void tst_NotepadEditors::fieldsRefuseWhatTheyCannotHold_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("kept");
    // Refused characters drop out one by one and typing goes on: "a", the blank and "b" vanish,
    // leaving "12*#,".
    QTest::newRow("number: letters and blanks") << "lineEdit_1" << "1a2 *#,b" << "12*#,";
    QTest::newRow("number: 33 characters") << "lineEdit_1" << QString(40, '7') << QString(33, '7');
    QTest::newRow("phone: letters") << "lineEdit_3" << "+49 (0)30" << "49030";
    QTest::newRow("name: no double quote") << "lineEdit_2" << " Ann \"Lee\"" << " Ann Lee";
    QTest::newRow("name: 50 characters") << "lineEdit_2" << QString(60, 'x') << QString(50, 'x');
}

void tst_NotepadEditors::fieldsRefuseWhatTheyCannotHold()
{
    QFETCH(QString, field);
    QFETCH(QString, typed);
    QFETCH(QString, kept);
    const QSqlRecord dn = record("SELECT * FROM DirNumbers WHERE Id = 1");
    EditDnImpl dnEditor(nullptr, Qt::WindowFlags(), nullptr);
    EditContractImpl contactEditor(nullptr, Qt::WindowFlags(), &dn, nullptr);
    // The number field is tested in one editor, name and phone in the other. The cast is needed
    // because pointers to two different dialog classes have no common type in a conditional
    // expression.
    QDialog *editor = field == "lineEdit_1" ? static_cast<QDialog *>(&dnEditor) : &contactEditor;
    auto *edit = editor->findChild<QLineEdit *>(field);
    // Typed key by key because setText() bypasses a field's validator.
    QTest::keyClicks(edit, typed);
    QCOMPARE(edit->text(), kept);
}

void tst_NotepadEditors::addAndEditContact()
{
    const QSqlRecord dn = record("SELECT * FROM DirNumbers WHERE Id = 1");
    {
        EditContractImpl editor(nullptr, Qt::WindowFlags(), &dn, nullptr);
        QCOMPARE(editor.windowTitle(), QString("Add new Contact :"));
        QVERIFY(editor.lineEdit_1->isHidden());
        editor.lineEdit_2->setText(" Bob ");
        editor.OkButton->click();
        QCOMPARE(editor.result(), int(QDialog::Accepted));
    }
    QCOMPARE(NotepadDatabase::rows("SELECT Dn_Id, Name, Phone FROM Contacts WHERE Id = 3"), QStringList{"1| Bob |<null>"});

    // Editing files the contact under the number passed in.
    const QSqlRecord other = record("SELECT * FROM DirNumbers WHERE Id = 2");
    const QSqlRecord contact = record("SELECT * FROM Contacts WHERE Id = 1");
    // The contact is filed under number 1 but number 2 is passed in, so its row goes from
    // "1|1|Anna|100" to "1|2|Anna|0100".
    EditContractImpl editor(nullptr, Qt::WindowFlags(), &other, &contact);
    QCOMPARE(editor.windowTitle(), QString("Edit  :"));
    QCOMPARE(editor.lineEdit_2->text(), QString("Anna"));
    QCOMPARE(editor.lineEdit_3->text(), QString("100"));
    editor.lineEdit_3->setText("0100");
    editor.OkButton->click();
    QCOMPARE(editor.result(), int(QDialog::Accepted));
    QCOMPARE(NotepadDatabase::rows("SELECT * FROM Contacts ORDER BY Id"),
             (QStringList{"1|2|Anna|0100", "2|2|Zed|200", "3|1| Bob |<null>"}));
}

void tst_NotepadEditors::contactWithoutNumberThrows()
{
    QString text;
    try {
        // The constructor throws a QString by value. If it threw nothing, text would stay empty
        // and the check below would fail.
        EditContractImpl editor(nullptr, Qt::WindowFlags(), nullptr, nullptr);
    } catch (const QString &e) {
        text = e;
    }
    QVERIFY2(text.endsWith("EditContractImpl: Dn_rec is a NULL pointer"), qPrintable(text));
}

void tst_NotepadEditors::failedWriteKeepsTheDialogOpen()
{
    // Both records must be read before the table is dropped.
    const QSqlRecord dn = record("SELECT * FROM DirNumbers WHERE Id = 1");
    const QSqlRecord contact = record("SELECT * FROM Contacts WHERE Id = 1");
    QVERIFY(db.exec("DROP TABLE Contacts;"));
    EditContractImpl adder(nullptr, Qt::WindowFlags(), &dn, nullptr);
    adder.lineEdit_2->setText("Eve");
    adder.OkButton->click();
    // Rejected is also a dialog's initial result, so this shows only that OK did not accept; the
    // label shows that the write was tried and failed.
    QCOMPARE(adder.result(), int(QDialog::Rejected));
    QCOMPARE(adder.Infolabel->text(), QString("Unable to insert data"));
    QCOMPARE(adder.lineEdit_2->text(), QString("Eve"));

    EditContractImpl editor(nullptr, Qt::WindowFlags(), &dn, &contact);
    editor.OkButton->click();
    QCOMPARE(editor.Infolabel->text(), QString("Unable to update data"));
    // Once the table is back, OK again writes and closes.
    QVERIFY(db.exec("CREATE TABLE Contacts (Id INTEGER PRIMARY KEY AUTOINCREMENT, Dn_Id INTEGER NOT NULL, Name TEXT, Phone TEXT);"));
    adder.OkButton->click();
    QCOMPARE(adder.result(), int(QDialog::Accepted));
    // The new table starts empty, so the single row comes from the second OK alone.
    QCOMPARE(NotepadDatabase::rows("SELECT Dn_Id, Name FROM Contacts"), QStringList{"1|Eve"});
}

void tst_NotepadEditors::deletionAsksFirst()
{
    const QSqlRecord dn = record("SELECT * FROM DirNumbers WHERE Id = 1");
    // Zed belongs to number 2, not to the number deleted below, so Anna is left to show what
    // happens to a deleted number's contacts.
    const QSqlRecord contact = record("SELECT * FROM Contacts WHERE Id = 2");
    QVERIFY(!EditDnImpl::DeleteRecord(nullptr));

    // No one to answer: the safe answer, nothing deleted.
    QVERIFY(!EditDnImpl::DeleteRecord(&dn));
    QStringList asked;
    setDialogRunner(answerQuestions(QMessageBox::Cancel, &asked));
    QVERIFY(!EditDnImpl::DeleteRecord(&dn));
    QCOMPARE(asked, QStringList{"Question : / Do you want to delete DN 0012"});
    QCOMPARE(NotepadDatabase::rows("SELECT COUNT(*) FROM DirNumbers"), QStringList{"2"});

    setDialogRunner(answerQuestions(QMessageBox::Yes, &asked));
    QVERIFY(EditDnImpl::DeleteRecord(&dn));
    QVERIFY(EditContractImpl::DeleteRecord(&contact));
    QCOMPARE(asked.last(), QString("Question : / Do you want to delete Contact Zed \n phone 200"));
    QCOMPARE(NotepadDatabase::rows("SELECT * FROM DirNumbers"), QStringList{"2|300"});
    // The number's contacts stay in the table.
    QCOMPARE(NotepadDatabase::rows("SELECT * FROM Contacts"), QStringList{"1|1|Anna|100"});

    // A failed statement still counts as a confirmed deletion.
    QVERIFY(db.exec("DROP TABLE Contacts;"));
    // A copy of the record already deleted above. The runner still answers Yes, so the result
    // reflects the answer, not the outcome of the statement.
    const QSqlRecord anna = QSqlRecord(contact);
    QVERIFY(EditContractImpl::DeleteRecord(&anna));
}

QTEST_MAIN(tst_NotepadEditors)
#include "tst_notepadeditors.moc"
