/*
 * Tests the notepad's window and its number model against a small database that is filled anew for
 * each test. The tests click buttons, trigger actions and emit view signals as a user's input
 * would, then compare the model's columns, the current row and the stored rows. Dialogs that a
 * command opens are answered by a runner set beforehand, which also notes their class names in a
 * shared list. A test must therefore set its answers before it gives a command, and set them again
 * when the next dialog needs others.
 */
#include "dnsmodel.h"
#include "importdlgimpl.h"
#include "notepadwindow.h"
#include "npadminfixture.h"
#include "editoranswers.h"

#include <QFile>
#include <QSettings>

// Qt Test calls the private slots in declaration order, with init and cleanup around each test and
// around each data row of a table-driven one. A slot ending in _data only supplies the rows for
// its namesake.
class tst_NotepadWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void dnListing_data();
    void dnListing();
    void failedListing();
    void startShowsFirstNumberAndItsContacts();
    void startWithNoNumbers();
    void opensAtDefaultSize();
    void contactSearch_data();
    void contactSearch();
    void dnSearchAndContactsFollow();
    void commandsNeedACurrentRow();
    void numberCommands();
    void editedNumberLeavesTheSearch();
    void contactCommands();
    void importRereadsTheNumbers();
    void rereadsKeepColumnsAndShowTheRow();

private:
    // Answers every dialog: editors get their fields filled and OK pressed
    // (Cancel with accept false), questions the given answer.
    void answerDialogs(const QString &field, const QString &text, bool accept = true,
                       QMessageBox::StandardButton answer = QMessageBox::Yes)
    {
        // Captures by value, because the runner is called long after this method has returned. The
        // class name goes into the list before any branch, so message boxes and cancelled dialogs
        // are recorded too.
        setDialogRunner([=](QDialog *d) -> int {
            shown << d->metaObject()->className();
            if (qobject_cast<QMessageBox *>(d))
                return answer;
            // Cancel is simulated by the return value alone: no field is filled and no button
            // pressed.
            if (!accept)
                return QDialog::Rejected;
            // A field name the dialog doesn't have is skipped and OK is still pressed with the
            // values the dialog opened with.
            if (auto *edit = d->findChild<QLineEdit *>(field))
                edit->setText(text);
            // The button is used without a check, so an editor answered with accept true must own
            // a push button of this name.
            d->findChild<QPushButton *>("OkButton")->click();
            // The import goes on in the dialog's own loop.
            if (auto *import = qobject_cast<importDlgImpl *>(d); import && import->isImporting())
                return import->exec();
            // The click has already run the dialog's own OK handling, so the result is whatever
            // that handling set.
            return d->result();
        });
    }
    // Columns are model columns and count the hidden ones: the number is column 1 behind its Id,
    // the name column 2 behind Id and Dn_Id.
    static QStringList numbers(NotepadWindow &w) { return column(w.DnView->model(), 1); }
    static QStringList names(NotepadWindow &w) { return column(w.ContactsView->model(), 2); }

    NotepadDatabase db;
    // Class names of the dialogs answered in the current test, in order of appearance. An empty
    // list proves that a command opened none.
    QStringList shown;
};

void tst_NotepadWindow::init()
{
    QVERIFY(db.open());
    shown.clear();
    // The expected lists and counts of the tests rest on these rows: six numbers, nine contacts
    // for number 1 and one for number 2, ten in all. Several values contain a percent sign, an
    // underscore, a quote or a leading blank, so that searches meet them as data.
    QVERIFY(db.exec("INSERT INTO DirNumbers (Id, DN) VALUES (1, '12'), (2, '120'), (3, '1234'), (4, '312'),"
                    " (5, '0012'), (6, '1%2');"
                    "INSERT INTO Contacts (Dn_Id, Name, Phone) VALUES (1, 'Anna', '100'), (1, 'andrew', '101'),"
                    " (1, 'Joan', '102'), (1, ' Bob', '103'), (1, '50% off', '104'), (1, '500 club', '105'),"
                    " (1, 'a_b', '106'), (1, 'axb', '107'), (1, 'O''Brien', '108'), (2, 'Zed', '200');"));
}

void tst_NotepadWindow::cleanup()
{
    db.close();
}

void tst_NotepadWindow::dnListing_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("listed");
    QTest::newRow("no filter") << "" << QStringList{"12", "120", "1234", "312", "0012", "1%2"};
    QTest::newRow("begins with") << "12" << QStringList{"12", "120", "1234"};
    QTest::newRow("leading zero") << "00" << QStringList{"0012"};
    // The filter matches from the start and leaves the end open: 1, anything, 4 fits 1234. The
    // number 1%2 has no 4 and drops out.
    QTest::newRow("percent is a wildcard") << "1%4" << QStringList{"1234"};
    // Only the second digit counts here: 312 has a 1 there and 1%2 a percent sign, so neither is
    // listed.
    QTest::newRow("underscore is a wildcard") << "_2" << QStringList{"12", "120", "1234"};
    // Taken as text, the whole filter is a beginning that no number has. Had the quote ended the
    // text in the query, the OR would have listed all six.
    QTest::newRow("quote and keywords") << "12' OR 1=1 --" << QStringList{};
}

void tst_NotepadWindow::dnListing()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, listed);
    DirNumModel model;
    QVERIFY(model.refresh(filter));
    QCOMPARE(column(&model, 1), listed);
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QString("DN"));
    QCOMPARE(NotepadDatabase::rows("SELECT COUNT(*) FROM DirNumbers"), QStringList{"6"});
}

void tst_NotepadWindow::failedListing()
{
    DirNumModel model;
    // Renaming the table makes the model's query fail without losing the rows, so the same model
    // can be refreshed again once the name is back.
    QVERIFY(db.exec("ALTER TABLE DirNumbers RENAME TO Gone;"));
    QVERIFY(!model.refresh(QString()));
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(!model.data(model.index(0, 1)).isValid());
    QVERIFY(db.exec("ALTER TABLE Gone RENAME TO DirNumbers;"));
    QVERIFY(model.refresh(QString()));
    QCOMPARE(model.rowCount(), 6);
}

void tst_NotepadWindow::startShowsFirstNumberAndItsContacts()
{
    NotepadWindow w;
    QCOMPARE(w.windowTitle(), QString("Notepad ver. 1.2"));
    QStringList actions;
    for (QAction *a : w.DnView->actions())
        actions << a->text();
    QCOMPARE(actions, (QStringList{"Add", "Edit", "Delete"}));
    QVERIFY(w.ContactsView->actions().isEmpty());

    QCOMPARE(w.DnView->currentIndex().row(), 0);
    QVERIFY(w.DnView->isColumnHidden(0));
    QCOMPARE(w.ContactsView->model()->headerData(2, Qt::Horizontal).toString(), QString("Name"));
    QCOMPARE(w.ContactsView->model()->headerData(3, Qt::Horizontal).toString(), QString("Phone"));
    QVERIFY(w.ContactsView->isColumnHidden(0) && w.ContactsView->isColumnHidden(1));
    // The order goes by character code, not by alphabet: blank, digits, capitals, then small
    // letters. Thus "50%" precedes "500", and "a_b" precedes "andrew" because the underscore comes
    // before n.
    QCOMPARE(names(w), (QStringList{" Bob", "50% off", "500 club", "Anna", "Joan", "O'Brien", "a_b", "andrew", "axb"}));
    QCOMPARE(w.ContactsView->currentIndex().row(), 0);

    // The list moves with the navigation buttons, the contacts follow.
    w.NextButton->click();
    QCOMPARE(names(w), QStringList{"Zed"});
}

void tst_NotepadWindow::startWithNoNumbers()
{
    // The contacts stay stored, so the empty contacts list below comes from the missing current
    // number and not from an empty table.
    QVERIFY(db.exec("DELETE FROM DirNumbers;"));
    NotepadWindow w;
    QCOMPARE(w.DnView->model()->rowCount(), 0);
    QCOMPARE(w.DnView->model()->headerData(1, Qt::Horizontal).toString(), QString("DN"));
    QVERIFY(!w.DnView->currentIndex().isValid());
    QVERIFY(names(w).isEmpty());
}

void tst_NotepadWindow::opensAtDefaultSize()
{
    // Other window tests store their geometry in the same settings file.
    {
        // The inner block destroys the settings object, which writes out its pending changes,
        // before the window is constructed.
        QSettings settings("Varnholt", "Notepad");
        settings.remove("winPos");
        settings.remove("winSize");
    }
    NotepadWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // Shown, the layout reckons with the group boxes' titles: a minimum
    // height above the default would make the window grow.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(w.pos(), QPoint(20, 20));
    QCOMPARE(w.size(), QSize(741, 570));
}

void tst_NotepadWindow::contactSearch_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("listed");
    QTest::newRow("begins with, any case") << "an" << QStringList{"Anna", "andrew"};
    QTest::newRow("blanks only: no filter") << "   " << QStringList{" Bob", "50% off", "500 club", "Anna", "Joan",
                                                                  "O'Brien", "a_b", "andrew", "axb"};
    // A trimmed search for "B" would find nothing, since the stored name itself starts with the
    // blank.
    QTest::newRow("leading blank kept") << " B" << QStringList{" Bob"};
    QTest::newRow("percent is a wildcard") << "5%b" << QStringList{"500 club"};
    QTest::newRow("underscore is a wildcard") << "a_" << QStringList{"Anna", "a_b", "andrew", "axb"};
    QTest::newRow("quote") << "O'" << QStringList{"O'Brien"};
    QTest::newRow("no match") << "zz" << QStringList{};
}

void tst_NotepadWindow::contactSearch()
{
    QFETCH(QString, search);
    QFETCH(QStringList, listed);
    NotepadWindow w;
    w.lineEdit_2->setText(search);
    w.FindButton_2->click();
    QCOMPARE(names(w), listed);
    QCOMPARE(NotepadDatabase::rows("SELECT COUNT(*) FROM Contacts"), QStringList{"10"});
}

void tst_NotepadWindow::dnSearchAndContactsFollow()
{
    NotepadWindow w;
    // A standing contact search applies to every number made current.
    w.lineEdit_2->setText("Z");
    // No Find button is pressed: changing the current number re-reads the contacts with whatever
    // text stands in the search field.
    w.DnView->selectRow(1);
    QCOMPARE(names(w), QStringList{"Zed"});
    w.DnView->selectRow(0);
    QCOMPARE(names(w), QStringList{});
    w.lineEdit_2->clear();

    w.lineEdit->setText("12");
    w.FindButton_1->click();
    QCOMPARE(numbers(w), (QStringList{"12", "120", "1234"}));
    QCOMPARE(w.DnView->currentIndex().row(), 0);
    // Row 0 was current before the search as well, yet the contacts went from none to nine: the
    // search re-reads them even when the row index stays the same.
    QCOMPARE(names(w).size(), 9);

    // Nothing found: no number current, no contacts listed.
    w.lineEdit->setText("9");
    w.FindButton_1->click();
    QVERIFY(numbers(w).isEmpty());
    QVERIFY(names(w).isEmpty());
}

void tst_NotepadWindow::commandsNeedACurrentRow()
{
    QVERIFY(db.exec("DELETE FROM DirNumbers;"));
    NotepadWindow w;
    // Were a dialog to open in spite of the missing row, it would be answered and recorded instead
    // of blocking the test.
    answerDialogs("lineEdit_2", "x");
    for (QToolButton *b : {w.EditButton, w.DeleteButton, w.AddButton_2, w.EditButton_2, w.DeleteButton_2})
        b->click();
    w.FindButton_2->click();
    QVERIFY(shown.isEmpty());
    QCOMPARE(NotepadDatabase::rows("SELECT COUNT(*) FROM Contacts"), QStringList{"10"});
}

void tst_NotepadWindow::numberCommands()
{
    NotepadWindow w;
    // Add: the new number is stored as typed and becomes the current row.
    answerDialogs("lineEdit_1", "0042");
    w.AddButton->click();
    QCOMPARE(shown, QStringList{"EditDnImpl"});
    QCOMPARE(numbers(w).last(), QString("0042"));
    // Rows count from 0, so the seventh number is row 6, the last one.
    QCOMPARE(w.DnView->currentIndex().row(), 6);
    QVERIFY(names(w).isEmpty());

    // Edit through the context menu: the same position stays current.
    w.DnView->selectRow(1);
    answerDialogs("lineEdit_1", "1200");
    w.action_Edit->trigger();
    QCOMPARE(numbers(w)[1], QString("1200"));
    QCOMPARE(w.DnView->currentIndex().row(), 1);
    // Contacts hang on the number's Id, not on its digits, so renaming 120 to 1200 keeps Zed.
    QCOMPARE(names(w), QStringList{"Zed"});

    // Cancelled: nothing written, nothing re-read.
    answerDialogs("lineEdit_1", "5", false);
    emit w.DnView->doubleClicked(w.DnView->currentIndex());
    QCOMPARE(shown.last(), QString("EditDnImpl"));
    QCOMPARE(numbers(w)[1], QString("1200"));
    QCOMPARE(w.DnView->currentIndex().row(), 1);

    // Delete asks; Cancel keeps the row.
    answerDialogs(QString(), QString(), true, QMessageBox::Cancel);
    w.DeleteButton->click();
    QCOMPARE(numbers(w).size(), 7);

    // Yes: the row above becomes current, the number's contacts stay stored.
    answerDialogs(QString(), QString(), true, QMessageBox::Yes);
    w.DeleteButton->click();
    QCOMPARE(numbers(w), (QStringList{"12", "1234", "312", "0012", "1%2", "0042"}));
    QCOMPARE(w.DnView->currentIndex().row(), 0);
    QCOMPARE(names(w).size(), 9);
    QCOMPARE(NotepadDatabase::rows("SELECT Name FROM Contacts WHERE Dn_Id = 2"), QStringList{"Zed"});

    // Deleting the first number leaves none current and no contacts listed.
    w.DeleteButton->click();
    QVERIFY(!w.DnView->currentIndex().isValid());
    QVERIFY(names(w).isEmpty());
}

void tst_NotepadWindow::editedNumberLeavesTheSearch()
{
    NotepadWindow w;
    w.lineEdit->setText("12");
    w.FindButton_1->click();
    w.DnView->selectRow(2);
    // Row 2 is 1234. As 999 it no longer begins with 12, the list shrinks to two rows, and the old
    // position 2 no longer exists to be made current.
    answerDialogs("lineEdit_1", "999");
    w.EditButton->click();
    QCOMPARE(numbers(w), (QStringList{"12", "120"}));
    QVERIFY(!w.DnView->currentIndex().isValid());
    QVERIFY(names(w).isEmpty());
}

void tst_NotepadWindow::contactCommands()
{
    NotepadWindow w;
    w.DnView->selectRow(1);
    answerDialogs("lineEdit_2", "Amy");
    w.AddButton_2->click();
    QCOMPARE(shown, QStringList{"EditContractImpl"});
    QCOMPARE(names(w), (QStringList{"Amy", "Zed"}));
    // After an add the last row becomes current, not the new contact: Amy sorts to row 0, while
    // row 1 is Zed.
    QCOMPARE(w.ContactsView->currentIndex().row(), 1);

    // A double click edits; the contact keeps its number.
    w.ContactsView->selectRow(0);
    // Only the phone field is filled; the name stays as the editor loaded it.
    answerDialogs("lineEdit_3", "0777");
    emit w.ContactsView->doubleClicked(w.ContactsView->currentIndex());
    QCOMPARE(NotepadDatabase::rows("SELECT Dn_Id, Name, Phone FROM Contacts WHERE Name = 'Amy'"),
             QStringList{"2|Amy|0777"});
    QCOMPARE(w.ContactsView->currentIndex().row(), 0);

    // Deleting the second contact makes the first current; deleting the
    // first leaves the first row of the re-read list current.
    answerDialogs(QString(), QString(), true, QMessageBox::Yes);
    w.ContactsView->selectRow(1);
    w.DeleteButton_2->click();
    QCOMPARE(names(w), QStringList{"Amy"});
    QCOMPARE(w.ContactsView->currentIndex().row(), 0);
    w.DeleteButton_2->click();
    QVERIFY(names(w).isEmpty());
    // Contact commands leave the number list's current row alone.
    QCOMPARE(w.DnView->currentIndex().row(), 1);
}

void tst_NotepadWindow::importRereadsTheNumbers()
{
    NotepadWindow w;
    const QString path = db.dir->filePath("in.csv");
    {
        // The block closes the file, so its content is on disk before the import opens it.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("1299;X;1\n555;Y;2\n");
    }
    w.lineEdit->setText("12");
    answerDialogs("lineEdit_1", path);
    w.actionImport->trigger();
    QCOMPARE(shown, QStringList{"importDlgImpl"});
    // The search text was typed but never submitted, yet the re-read after the import applies it:
    // 1299 is listed and 555 is not.
    QCOMPARE(numbers(w), (QStringList{"12", "120", "1234", "1299"}));
    QCOMPARE(w.DnView->currentIndex().row(), 3);
    QCOMPARE(names(w), QStringList{"X"});

    // Cancelled: nothing re-read.
    w.lineEdit->setText("5");
    // A re-read with "5" would list only 555, so four remaining rows show that none took place.
    answerDialogs("lineEdit_1", path, false);
    w.actionImport->trigger();
    QCOMPARE(numbers(w).size(), 4);
}

void tst_NotepadWindow::rereadsKeepColumnsAndShowTheRow()
{
    // More numbers and contacts than a model reads in one batch.
    QString sql = "INSERT INTO DirNumbers (DN) VALUES ('900')";
    // Gives 9001 to 9299 after the 900 above, so among the numbers beginning with 9 the row equals
    // the counter: row 280 is 9280.
    for (int i = 1; i < 300; ++i)
        sql += QString(", ('9%1')").arg(i, 3, 10, QLatin1Char('0'));
    sql += "; INSERT INTO Contacts (Dn_Id, Name, Phone) VALUES (2, 'C000', '1')";
    for (int i = 1; i < 300; ++i)
        sql += QString(", (2, 'C%1', '1')").arg(i, 3, 10, QLatin1Char('0'));
    QVERIFY(db.exec(sql + ";"));
    NotepadWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // One word per column: the hidden Id, then the number's width. Each re-read below must leave
    // this unchanged.
    const QString numbersLayout = "hidden 128";
    const QString contactsLayout = "hidden hidden 200 150";
    QCOMPARE(columnLayout(w.DnView), numbersLayout);

    w.lineEdit->setText("9");
    w.FindButton_1->click();
    QCOMPARE(columnLayout(w.DnView), numbersLayout);
    QCOMPARE(shownCurrentRow(w.DnView), 0);

    answerDialogs("lineEdit_1", "9999");
    w.AddButton->click();
    QCOMPARE(columnLayout(w.DnView), numbersLayout);
    // The 300 numbers fill rows 0 to 299, so the added one is row 300.
    QCOMPARE(shownCurrentRow(w.DnView), 300);

    w.DnView->selectRow(280);
    // Writes the number row 280 already has, so the list keeps its content and only the re-read is
    // tested.
    answerDialogs("lineEdit_1", "9280");
    w.EditButton->click();
    QCOMPARE(columnLayout(w.DnView), numbersLayout);
    QCOMPARE(shownCurrentRow(w.DnView), 280);

    answerDialogs(QString(), QString());
    w.DeleteButton->click();
    QCOMPARE(columnLayout(w.DnView), numbersLayout);
    QCOMPARE(shownCurrentRow(w.DnView), 279);

    const QString path = db.dir->filePath("in.csv");
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("9998;X;1\n");
    }
    answerDialogs("lineEdit_1", path);
    w.actionImport->trigger();
    QCOMPARE(columnLayout(w.DnView), numbersLayout);
    // The add and the delete cancel out, leaving 300 rows, so the imported number is again row
    // 300.
    QCOMPARE(shownCurrentRow(w.DnView), 300);

    // The contacts of number 120.
    w.lineEdit->clear();
    w.FindButton_1->click();
    w.DnView->selectRow(1);
    QCOMPARE(columnLayout(w.ContactsView), contactsLayout);
    answerDialogs("lineEdit_2", "Zz");
    w.AddButton_2->click();
    QCOMPARE(columnLayout(w.ContactsView), contactsLayout);
    // Number 120 has 300 generated contacts and Zed; Zz sorts after them as the 302nd, which is
    // row 301.
    QCOMPARE(shownCurrentRow(w.ContactsView), 301);
    w.ContactsView->selectRow(290);
    // Changes the phone of C290; as the list is sorted by name, the contact stays at row 290.
    answerDialogs("lineEdit_3", "2");
    w.EditButton_2->click();
    QCOMPARE(columnLayout(w.ContactsView), contactsLayout);
    QCOMPARE(shownCurrentRow(w.ContactsView), 290);
    answerDialogs(QString(), QString());
    w.DeleteButton_2->click();
    QCOMPARE(columnLayout(w.ContactsView), contactsLayout);
    QCOMPARE(shownCurrentRow(w.ContactsView), 289);
    w.lineEdit_2->setText("C1");
    w.FindButton_2->click();
    QCOMPARE(columnLayout(w.ContactsView), contactsLayout);
    QCOMPARE(shownCurrentRow(w.ContactsView), 0);
}

// Supplies main with an application object, which the widgets need. The moc output is included
// because the class with Q_OBJECT is defined in this source and not in a header.
QTEST_MAIN(tst_NotepadWindow)
#include "tst_notepadwindow.moc"
