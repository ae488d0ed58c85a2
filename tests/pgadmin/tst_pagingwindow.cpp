/*
 * Drives a window that lists groups and the numbers of the current group, and compares the lists,
 * the current rows and the stored rows with what a small fixed data set must give. init() fills
 * the database before each run and cleanup() closes it. Two tests read the group model directly,
 * the others build a PagingWindow on that database. Dialogs are answered by a runner that
 * answerDialogs() installs, so it has to be in place before a command opens one. A spy on
 * sgn_dataUpdated tells commands that went ahead from searches and cancelled commands.
 */
#include "dnsmodel.h"
#include "editoranswers.h"
#include "groupmodel.h"
#include "pagingwindow.h"
#include "pgadminfixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPixmap>
#include <QSignalSpy>

#include <functional>

// Qt Test calls the private slots itself, in the order declared, and runs a slot once for each row
// of its _data function. init() and cleanup() surround each of those runs, so no test may rely on
// rows that another one added.
class tst_PagingWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void groupListing_data();
    void groupListing();
    void groupCells_data();
    void groupCells();
    void failedListing();
    void startShowsFirstGroupAndItsNumbers();
    void modeTexts();
    void searches();
    void commandsNeedACurrentRow();
    void groupCommands();
    void numberCommands();
    void deletingTheFirstGroup();
    void failedDeleteStillRereads();

    void rereadsKeepColumnsAndShowTheRow();

private:
    // Every dialog answered, its class recorded in shown.
    void answerDialogs(const EditorFill &fill, QMessageBox::StandardButton answer = QMessageBox::Yes)
    {
        // The runner stays in force for later dialogs until the next call replaces it. The names
        // in shown pile up across calls, because init() is what clears them.
        setDialogRunner(editorAnswers(&shown, fill, answer));
    }
    // Column 1 of the group list is the name, and column 2 of the number list is the DN. The order
    // of the rows is kept, so comparisons with these lists check the sorting too.
    static QStringList groups(PagingWindow &w) { return column(w.GroupView->model(), 1); }
    static QStringList numbers(PagingWindow &w) { return column(w.DnsView->model(), 2); }
    static QString currentGroup(PagingWindow &w)
    {
        const QModelIndex i = w.GroupView->currentIndex();
        // The marker keeps "no current row" apart from a current row whose name is empty.
        return i.isValid() ? i.sibling(i.row(), 1).data().toString() : QString("<none>");
    }
    static QString currentNumber(PagingWindow &w)
    {
        const QModelIndex i = w.DnsView->currentIndex();
        return i.isValid() ? i.sibling(i.row(), 2).data().toString() : QString("<none>");
    }

    // Opened in init() before a test builds its window. The windows are locals of the test
    // functions, so they are gone before cleanup() closes the database.
    PagingDatabase db;
    QStringList shown;
};

void tst_PagingWindow::init()
{
    // A failure here ends init(), and Qt Test then skips the test function instead of running it
    // without data.
    QVERIFY(db.open());
    shown.clear();
    // Row 1 is the installed default group "All phones".
    QVERIFY(db.exec("INSERT INTO Groups (Id, Name, Codec, Priority, IPAddress, Port) VALUES"
                    " (2, 'Sales', 4, 'T', '0.0.0.0', '20482'), (3, 'Presales', 18, 'F', '0.0.0.0', '20484'),"
                    " (4, ' Blank', 8, 't', '0.0.0.0', '20486'), (5, '50% club', '', '', '0.0.0.0', '20488'),"
                    " (6, 'O''Brien', 'x', 'F', '0.0.0.0', '20490');"
                    "INSERT INTO DNs (Group_Id, DN, Mode) VALUES (1, '312', 0), (1, '1234', 1), (1, '12', 0),"
                    " (1, '0012', 1), (1, '120', 2), (2, '12', 1), (2, '129', 0), (3, '500', 0);"));
}

void tst_PagingWindow::cleanup()
{
    db.close();
}

// The filter acts as a LIKE pattern left open at its end: "Sal" finds "Sales" but not "Presales".
// Wildcards typed by the user keep their meaning, so "%a" finds each name with an "a" anywhere,
// and "_al" needs exactly one character before "al".
void tst_PagingWindow::groupListing_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("listed");
    QTest::newRow("no filter") << "" << QStringList{"All phones", "Sales", "Presales", " Blank", "50% club", "O'Brien"};
    QTest::newRow("begins with") << "Sal" << QStringList{"Sales"};
    QTest::newRow("ASCII case ignored") << "sal" << QStringList{"Sales"};
    QTest::newRow("leading blank") << " " << QStringList{" Blank"};
    QTest::newRow("percent is a wildcard") << "%a" << QStringList{"All phones", "Sales", "Presales", " Blank"};
    QTest::newRow("underscore is a wildcard") << "_al" << QStringList{"Sales"};
    QTest::newRow("quote") << "O'" << QStringList{"O'Brien"};
    // The quotes are part of the text searched for. Were they to end the SQL string, the OR
    // condition would list all six groups instead of none.
    QTest::newRow("SQL in the text") << "x' OR '1'='1" << QStringList{};
}

void tst_PagingWindow::groupListing()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, listed);
    GroupsModel model;
    QVERIFY(model.refresh(filter));
    QCOMPARE(column(&model, 1), listed);
    QStringList headers;
    for (int c = 0; c < model.columnCount(); ++c)
        headers << model.headerData(c, Qt::Horizontal).toString();
    QCOMPARE(headers, (QStringList{"Id", "Name", "Codec", "Priority", "Default Group", "TLAN IP", "Audo port"}));
    QCOMPARE(PagingDatabase::rows("SELECT COUNT(*) FROM Groups"), QStringList{"6"});
}

// Rows count from 0 in the order of the Ids, so row 1 is Sales (codec 4, shown as G.723) and row 2
// is Presales (codec 18, shown as G.729). An unknown number such as 8 is shown as it is, while an
// empty or non-numeric codec falls back to G.711. The priority icon needs a capital "T"; the "t"
// of row 3 gives none.
void tst_PagingWindow::groupCells_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<bool>("icon");
    QTest::newRow("G.711") << 0 << "G.711" << false;
    QTest::newRow("G.723, priority") << 1 << "G.723" << true;
    QTest::newRow("G.729") << 2 << "G.729" << false;
    QTest::newRow("other number as stored, lower-case t") << 3 << "8" << false;
    QTest::newRow("empty") << 4 << "G.711" << false;
    QTest::newRow("not a number") << 5 << "G.711" << false;
}

void tst_PagingWindow::groupCells()
{
    QFETCH(int, row);
    QFETCH(QString, codec);
    QFETCH(bool, icon);
    GroupsModel model;
    QVERIFY(model.refresh(QString()));
    QCOMPARE(model.index(row, 2).data().toString(), codec);
    const QModelIndex priority = model.index(row, 3);
    // The priority cell has no text, so the icon is its whole content.
    QCOMPARE(priority.data().toString(), QString());
    QCOMPARE(priority.data(Qt::DecorationRole).canConvert<QPixmap>()
                 && !priority.data(Qt::DecorationRole).value<QPixmap>().isNull(),
             icon);
    QVERIFY(!model.data(QModelIndex()).isValid());
}

void tst_PagingWindow::failedListing()
{
    QVERIFY(db.exec("ALTER TABLE Groups RENAME TO Gone;"));
    // The window reads its groups while it is constructed, so the warning must be announced before
    // that. The test also fails if the warning does not come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("driver: "));
    PagingWindow w;
    QCOMPARE(w.GroupView->model()->rowCount(), 0);
    QVERIFY(!w.GroupView->currentIndex().isValid());
    // Without a current group the number list has not been given a model yet, which is why the
    // view is checked directly and not through numbers().
    QCOMPARE(w.DnsView->model(), nullptr);
    QVERIFY(db.exec("ALTER TABLE Gone RENAME TO Groups;"));
    // The same window recovers by a new search: the first group becomes current, and that fills
    // the number list.
    w.slt_FindGroup();
    QCOMPARE(groups(w).size(), 6);
    QCOMPARE(numbers(w), (QStringList{"0012", "12", "120", "1234", "312"}));
}

void tst_PagingWindow::startShowsFirstGroupAndItsNumbers()
{
    PagingWindow w;
    QCOMPARE(w.windowTitle(), QString("Paging ver. 1.2"));
    QStringList actions;
    for (QAction *a : w.GroupView->actions())
        actions << a->text();
    QCOMPARE(actions, (QStringList{"Add", "Edit", "Delete"}));
    QVERIFY(w.DnsView->actions().isEmpty());
    QVERIFY(!w.actionImport->isEnabled());

    QCOMPARE(currentGroup(w), QString("All phones"));
    // The hidden columns are Id and Default Group.
    QVERIFY(w.GroupView->isColumnHidden(0) && w.GroupView->isColumnHidden(4));
    QCOMPARE(w.GroupView->columnWidth(1), 128);
    // Ordered by number, leading zeros kept.
    QCOMPARE(numbers(w), (QStringList{"0012", "12", "120", "1234", "312"}));
    QCOMPARE(currentNumber(w), QString("0012"));
    QVERIFY(w.DnsView->isColumnHidden(0) && w.DnsView->isColumnHidden(1));
    QCOMPARE(w.DnsView->model()->headerData(2, Qt::Horizontal).toString(), QString("DN"));
    QCOMPARE(w.DnsView->model()->headerData(3, Qt::Horizontal).toString(), QString("Mode"));

    // Navigation moves the group list; the numbers follow.
    w.NextButton->click();
    // The second group is Sales, with 12 and 129. The buttons ending in _2 act on the number list,
    // the others on the group list.
    QCOMPARE(numbers(w), (QStringList{"12", "129"}));
    w.NextButton_2->click();
    QCOMPARE(currentNumber(w), QString("129"));
    w.PriorButton->click();
    QCOMPARE(currentGroup(w), QString("All phones"));
}

void tst_PagingWindow::modeTexts()
{
    // Neither 'x' nor an empty mode is a number, and both are shown like mode 0. Group 6 is row 5
    // of the list.
    QVERIFY(db.exec("INSERT INTO DNs (Group_Id, DN, Mode) VALUES (6, '1', 'x'), (6, '2', '');"));
    PagingWindow w;
    w.GroupView->selectRow(5);
    QCOMPARE(column(w.DnsView->model(), 3), (QStringList{"Receiver only", "Receiver only"}));
    w.GroupView->selectRow(0);
    // In the order 0012, 12, 120, 1234, 312 the stored modes are 1, 0, 2, 1, 0. Mode 2 has no text
    // of its own and appears as the number.
    QCOMPARE(column(w.DnsView->model(), 3),
             (QStringList{"Sender and Receiver", "Receiver only", "2", "Sender and Receiver", "Receiver only"}));
    QCOMPARE(w.DnsView->model()->index(2, 3).data(Qt::EditRole).toInt(), 2);
}

void tst_PagingWindow::searches()
{
    PagingWindow w;
    QSignalSpy updated(&w, &PagingWindow::sgn_dataUpdated);
    // Numbers that begin with the text, in the current group only; the text
    // stays in force when another group becomes current.
    QTest::keyClicks(w.lineEdit_2, "12");
    QTest::keyClick(w.lineEdit_2, Qt::Key_Return);
    // The match starts at the first character, so 0012 and 312 are left out although both contain
    // "12".
    QCOMPARE(numbers(w), (QStringList{"12", "120", "1234"}));
    w.GroupView->selectRow(1);
    QCOMPARE(numbers(w), (QStringList{"12", "129"}));
    w.GroupView->selectRow(2);
    QCOMPARE(numbers(w), QStringList{});

    // Blanks only apply no filter; a leading blank is part of the text.
    w.lineEdit->setText("   ");
    w.FindButton_1->click();
    QCOMPARE(groups(w).size(), 6);
    w.lineEdit->setText(" B");
    QTest::keyClick(w.lineEdit, Qt::Key_Return);
    QCOMPARE(groups(w), QStringList{" Blank"});
    QCOMPARE(currentGroup(w), QString(" Blank"));
    QVERIFY(w.GroupView->isColumnHidden(0) && w.GroupView->isColumnHidden(4));

    // A search that finds no group leaves no numbers listed.
    w.lineEdit->setText("Nobody");
    w.FindButton_1->click();
    QCOMPARE(currentGroup(w), QString("<none>"));
    QCOMPARE(numbers(w), QStringList{});
    // With no group current, a search for numbers has nothing to list and must leave the list
    // empty.
    w.FindButton_2->click();
    QCOMPARE(numbers(w), QStringList{});
    QCOMPARE(updated.size(), 0);
    QVERIFY(shown.isEmpty());
}

void tst_PagingWindow::commandsNeedACurrentRow()
{
    // The eight numbers remain without their groups, so the final count would show a number
    // wrongly added or deleted. The button that adds a group is left out, since it needs no
    // current row.
    QVERIFY(db.exec("DELETE FROM Groups;"));
    PagingWindow w;
    QSignalSpy updated(&w, &PagingWindow::sgn_dataUpdated);
    // An editor opened by mistake would be filled in and recorded, not left blocking the test.
    answerDialogs(typeInto("lineEdit_1", "99"));
    w.AddButton_2->click();
    w.EditButton->click();
    w.EditButton_2->click();
    w.DeleteButton->click();
    w.DeleteButton_2->click();
    w.slt_AddData(); // not a button: nothing
    QVERIFY(shown.isEmpty());
    QCOMPARE(updated.size(), 0);
    QCOMPARE(PagingDatabase::rows("SELECT COUNT(*) FROM DNs"), QStringList{"8"});
}

void tst_PagingWindow::groupCommands()
{
    PagingWindow w;
    QSignalSpy updated(&w, &PagingWindow::sgn_dataUpdated);
    w.GroupView->selectRow(1);

    // Cancelled editor, declined deletion: nothing written, re-read or told.
    answerDialogs(nullptr, QMessageBox::Cancel);
    w.AddButton->click();
    w.action_Edit->trigger();
    w.DeleteButton->click();
    // Both editors and the question did open, so the missing signal comes from the answers and not
    // from commands that did nothing.
    QCOMPARE(shown, (QStringList{"EditGroupImpl", "EditGroupImpl", "QMessageBox"}));
    QCOMPARE(updated.size(), 0);
    QCOMPARE(currentGroup(w), QString("Sales"));

    // Added: the last row is current and lists the new group's (no) numbers.
    answerDialogs([](QDialog *d) {
        d->findChild<QLineEdit *>("lineEdit_2")->setText("Yard");
        d->findChild<QLineEdit *>("lineEdit_1")->setText("30000");
        d->findChild<QComboBox *>("comboBox")->setCurrentIndex(2);
    });
    w.action_Add->trigger();
    QCOMPARE(updated.size(), 1);
    QCOMPARE(currentGroup(w), QString("Yard"));
    QCOMPARE(numbers(w), QStringList{});
    // The highest Id before was 6, so the new group gets 7. The third entry of the codec box is
    // stored as 18.
    QCOMPARE(PagingDatabase::rows("SELECT Name, Codec, Port, Def_Group FROM Groups WHERE Id = 7"),
             QStringList{"Yard|18|30000|F"});

    // Edited by a double click: the same position stays current.
    w.GroupView->selectRow(1);
    answerDialogs(typeInto("lineEdit_2", "Sales team"));
    // The signal is sent directly with the current index, which spares the test from working out
    // where the row is on the screen.
    emit w.GroupView->doubleClicked(w.GroupView->currentIndex());
    QCOMPARE(updated.size(), 2);
    QCOMPARE(currentGroup(w), QString("Sales team"));
    QCOMPARE(numbers(w), (QStringList{"12", "129"}));

    // Deleted: the row above becomes current; the numbers stay in DNs.
    answerDialogs(nullptr, QMessageBox::Yes);
    w.DeleteButton->click();
    QCOMPARE(updated.size(), 3);
    QCOMPARE(currentGroup(w), QString("All phones"));
    // Six groups, one added and one deleted, make six again.
    QCOMPARE(groups(w).size(), 6);
    QCOMPARE(PagingDatabase::rows("SELECT COUNT(*) FROM DNs WHERE Group_Id = 2"), QStringList{"2"});

    // The group search stays in force when a command re-reads the list.
    w.lineEdit->setText("Y");
    w.FindButton_1->click();
    answerDialogs(typeInto("lineEdit_2", "Yard 2"));
    w.EditButton->click();
    QCOMPARE(groups(w), QStringList{"Yard 2"});
    answerDialogs(typeInto("lineEdit_2", "Gate"));
    w.EditButton->click(); // no longer matches: no group current, no numbers
    QCOMPARE(groups(w), QStringList{});
    QCOMPARE(currentGroup(w), QString("<none>"));
    // One addition, three edits and one deletion make five. The search for "Y" and the cancelled
    // commands add nothing.
    QCOMPARE(updated.size(), 5);
}

void tst_PagingWindow::numberCommands()
{
    PagingWindow w;
    QSignalSpy updated(&w, &PagingWindow::sgn_dataUpdated);
    w.GroupView->selectRow(1); // Sales: 12, 129

    answerDialogs([](QDialog *d) {
        d->findChild<QLineEdit *>("lineEdit_1")->setText("0007");
        d->findChild<QComboBox *>("comboBox")->setCurrentIndex(1);
    });
    w.AddButton_2->click();
    QCOMPARE(updated.size(), 1);
    // The last row is current, which is the new number only when it sorts last.
    QCOMPARE(numbers(w), (QStringList{"0007", "12", "129"}));
    QCOMPARE(currentNumber(w), QString("129"));
    QCOMPARE(PagingDatabase::rows("SELECT Group_Id, Mode FROM DNs WHERE DN = '0007'"), QStringList{"2|1"});

    // Row 1 is 12. Renamed to 1299 it sorts behind 129, so 129 moves up into row 1 and becomes
    // current: the position is kept, not the number edited.
    w.DnsView->selectRow(1);
    answerDialogs(typeInto("lineEdit_1", "1299"));
    emit w.DnsView->doubleClicked(w.DnsView->currentIndex());
    QCOMPARE(updated.size(), 2);
    QCOMPARE(numbers(w), (QStringList{"0007", "129", "1299"}));
    QCOMPARE(currentNumber(w), QString("129"));

    // Deleting the first number leaves the first row of the new list current.
    w.DnsView->selectRow(0);
    answerDialogs(nullptr, QMessageBox::Yes);
    w.DeleteButton_2->click();
    QCOMPARE(updated.size(), 3);
    QCOMPARE(numbers(w), (QStringList{"129", "1299"}));
    QCOMPARE(currentNumber(w), QString("129"));
    // Row 1 is now 1299. Its deletion makes the row above it current, which is 129 again.
    w.DnsView->selectRow(1);
    w.DeleteButton_2->click();
    QCOMPARE(currentNumber(w), QString("129"));
    QCOMPARE(currentGroup(w), QString("Sales"));
    QCOMPARE(PagingDatabase::rows("SELECT DN FROM DNs WHERE Group_Id = 2"), QStringList{"129"});
}

// Unlike the number list, the group list has no current row after its first row is deleted,
// although Sales is now in that place.
void tst_PagingWindow::deletingTheFirstGroup()
{
    PagingWindow w;
    QSignalSpy updated(&w, &PagingWindow::sgn_dataUpdated);
    answerDialogs(nullptr, QMessageBox::Yes);
    w.DeleteButton->click();
    QCOMPARE(updated.size(), 1);
    QCOMPARE(groups(w).first(), QString("Sales"));
    QCOMPARE(currentGroup(w), QString("<none>"));
    // The deleted group's numbers are no longer listed, though they stay in DNs.
    QCOMPARE(numbers(w), QStringList{});
    QCOMPARE(PagingDatabase::rows("SELECT COUNT(*) FROM DNs WHERE Group_Id = 1"), QStringList{"5"});
    w.AddButton_2->click();
    // The one dialog recorded is the question about the deletion. Adding a number opened no
    // editor, because there is no group to add it to.
    QCOMPARE(shown, QStringList{"QMessageBox"});
}

void tst_PagingWindow::failedDeleteStillRereads()
{
    // The trigger makes the database refuse each deletion from DNs, so the command fails after the
    // user has confirmed it.
    QVERIFY(db.exec("CREATE TRIGGER KeepNumbers BEFORE DELETE ON DNs BEGIN SELECT RAISE(ABORT, 'kept'); END;"));
    PagingWindow w;
    QSignalSpy updated(&w, &PagingWindow::sgn_dataUpdated);
    w.DnsView->selectRow(2);
    answerDialogs(nullptr, QMessageBox::Yes);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("driver: .*kept"));
    w.DeleteButton_2->click();
    QCOMPARE(updated.size(), 1);
    QCOMPARE(numbers(w).size(), 5);
    // Row 2, the number 120, is still there, but the window moves to the row above, 12, and sends
    // its signal just as after a deletion that worked.
    QCOMPARE(currentNumber(w), QString("12"));
}

void tst_PagingWindow::rereadsKeepColumnsAndShowTheRow()
{
    // More groups and numbers than a model reads in one batch.
    QString sql = "INSERT INTO Groups (Name, Codec, Priority, IPAddress, Port) VALUES ('G000', 0, 'F', '0.0.0.0', '1')";
    // The statement already holds the first row, so the loop starts at 1 and each further row
    // brings its own comma. Padding to three digits turns 7 into G007.
    for (int i = 1; i < 300; ++i)
        sql += QString(", ('G%1', 0, 'F', '0.0.0.0', '1')").arg(i, 3, 10, QLatin1Char('0'));
    // Group 3 is Presales, which already has 500. With 7000 to 7299 it has 301 numbers, and 500
    // sorts first. The padding makes the text order of the new ones the same as their numeric
    // order.
    sql += "; INSERT INTO DNs (Group_Id, DN, Mode) VALUES (3, '7000', 0)";
    for (int i = 1; i < 300; ++i)
        sql += QString(", (3, '7%1', 0)").arg(i, 3, 10, QLatin1Char('0'));
    QVERIFY(db.exec(sql + ";"));
    PagingWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // One entry for each column, in order: its width, or "hidden". The same text is expected after
    // each search, addition, edit and deletion, so a re-read that resets the columns shows up at
    // once.
    const QString groupsLayout = "hidden 128 50 50 hidden 95 65";
    const QString numbersLayout = "hidden hidden 150 120";

    w.lineEdit->setText("G");
    w.FindButton_1->click();
    QCOMPARE(columnLayout(w.GroupView), groupsLayout);
    QCOMPARE(shownCurrentRow(w.GroupView), 0);
    answerDialogs(typeInto("lineEdit_2", "G999"));
    w.AddButton->click();
    QCOMPARE(columnLayout(w.GroupView), groupsLayout);
    // The search finds G000 to G299 in rows 0 to 299, so the group added lands in row 300. The
    // later rows 280 and 279 also lie far down the list, where a model that had read its first
    // batch alone might not reach.
    QCOMPARE(shownCurrentRow(w.GroupView), 300);
    w.GroupView->selectRow(280);
    w.EditButton->click();
    QCOMPARE(columnLayout(w.GroupView), groupsLayout);
    QCOMPARE(shownCurrentRow(w.GroupView), 280);
    w.DeleteButton->click();
    QCOMPARE(columnLayout(w.GroupView), groupsLayout);
    QCOMPARE(shownCurrentRow(w.GroupView), 279);

    // The numbers of group Presales.
    w.lineEdit->clear();
    w.FindButton_1->click();
    w.GroupView->selectRow(2);
    QCOMPARE(columnLayout(w.DnsView), numbersLayout);
    answerDialogs(typeInto("lineEdit_1", "7999"));
    w.AddButton_2->click();
    QCOMPARE(columnLayout(w.DnsView), numbersLayout);
    // The 301 numbers fill rows 0 to 300, and 7999 sorts behind them all into row 301.
    QCOMPARE(shownCurrentRow(w.DnsView), 301);
    w.DnsView->selectRow(280);
    w.EditButton_2->click();
    QCOMPARE(columnLayout(w.DnsView), numbersLayout);
    QCOMPARE(shownCurrentRow(w.DnsView), 280);
    w.DeleteButton_2->click();
    QCOMPARE(columnLayout(w.DnsView), numbersLayout);
    QCOMPARE(shownCurrentRow(w.DnsView), 279);
    w.lineEdit_2->setText("71");
    w.FindButton_2->click();
    QCOMPARE(columnLayout(w.DnsView), numbersLayout);
    // A search starts again at the top, whereas the edit kept row 280 and the deletion moved to
    // 279.
    QCOMPARE(shownCurrentRow(w.DnsView), 0);
}

// Supplies main() with the application object that widgets need. The moc output is included below
// it because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(tst_PagingWindow)
#include "tst_pagingwindow.moc"
