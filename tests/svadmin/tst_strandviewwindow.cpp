/*
 * Tests the main window with its two linked lists, the URLs and the numbers of the current URL,
 * and the model behind the URL list. Each test fills a fresh database, builds a window and works
 * its buttons, actions and selections; editors and message boxes are answered by a dialog runner
 * that notes their class names in shown. After each command the tests compare the listed rows, the
 * current row and the database. The runner has to be installed before a command that opens a
 * dialog.
 */
#include "editoranswers.h"
#include "ipadrmodel.h"
#include "strandviewwindow.h"
#include "svadminfixture.h"
#include "xmldomparsercfg.h"

#include <QGroupBox>
#include <QLineEdit>
#include <QPixmap>

#include <functional>

class tst_StrandviewWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void urlListing_data();
    void urlListing();
    void urlCells();
    void failedListing();
    void startShowsFirstUrlAndItsNumbers();
    void numbersFollowTheCurrentUrl();
    void search();
    void commandsNeedACurrentRow();
    void urlCommands();
    void numberCommands();
    void deletingTheFirstUrl();

    void rereadsKeepColumnsAndShowTheRow();

private:
    // Every dialog answered, its class recorded in shown.
    void answerDialogs(const EditorFill &fill, QMessageBox::StandardButton answer = QMessageBox::Yes)
    {
        // The runner appends to shown through the pointer, and a later call replaces the answer
        // but not the list. A test that calls this more than once therefore sees the dialogs of
        // all its steps in order.
        setDialogRunner(editorAnswers(&shown, fill, answer));
    }
    static QStringList urls(StrandviewWindow &w) { return column(w.IpAddressesView->model(), 1); }
    // A number, or a range as "from-till".
    static QStringList numbers(StrandviewWindow &w)
    {
        QStringList values;
        for (int row = 0; row < w.dnModel.rowCount(); ++row)
            values << numberAt(w, row);
        return values;
    }
    static QString numberAt(StrandviewWindow &w, int row)
    {
        const QSqlRecord r = w.dnModel.record(row);
        // Column 3 is the range flag: when it is set, columns 4 and 5 hold the bounds; otherwise
        // column 2 holds the number.
        return r.value(3).toInt() ? r.value(4).toString() + "-" + r.value(5).toString() : r.value(2).toString();
    }
    static QString currentUrl(StrandviewWindow &w)
    {
        const QModelIndex i = w.IpAddressesView->currentIndex();
        return i.isValid() ? i.sibling(i.row(), 1).data().toString() : QString("<none>");
    }
    static QString currentNumber(StrandviewWindow &w)
    {
        const QModelIndex i = w.DnsView->currentIndex();
        return i.isValid() ? numberAt(w, i.row()) : QString("<none>");
    }

    StrandviewDatabase db;
    QStringList shown;
};

void tst_StrandviewWindow::init()
{
    // No server to reach: the window's connection attempts fail at once.
    SrvPort = QStringLiteral("1");
    QVERIFY(db.open());
    // The list is a member and outlives a single test, so entries of the test before have to go.
    shown.clear();
    // Row 1 is the installed default URL "Default".
    QVERIFY(db.exec("INSERT INTO Urls (Id, Name, Url) VALUES (2, 'Shop', 'http://shop.example/'),"
                    " (3, 'Mall', 'http://www.example.com/shopping_50%off'), (4, 'Quote', 'http://q.example/?a=''b'),"
                    " (5, 'Upper', 'HTTP://SHOP.EXAMPLE/UP');"
                    "INSERT INTO DNs (Group_Id, DN, Range, minDN, maxDN) VALUES (1, '7003', 0, NULL, NULL),"
                    " (1, '7001', 0, NULL, NULL), (1, '7002', 0, NULL, NULL), (2, '300', 0, NULL, NULL),"
                    " (2, '2001', 0, NULL, NULL), (2, NULL, 1, '0100', '0199'), (2, '012', 0, NULL, NULL),"
                    " (3, '1', 0, NULL, NULL), (3, '2', 0, NULL, NULL);"));
}

void tst_StrandviewWindow::cleanup()
{
    db.close();
}

void tst_StrandviewWindow::urlListing_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("listed");
    QTest::newRow("no filter") << "" << QStringList{"Default", "Shop", "Mall", "Quote", "Upper"};
    // The search looks at the address: Mall is found through "shopping" and Upper through its
    // capitals, though neither alias contains the word.
    QTest::newRow("contains, ASCII case ignored") << "shop" << QStringList{"Shop", "Mall", "Upper"};
    QTest::newRow("in the middle") << "example.com" << QStringList{"Mall"};
    // The percent sign spans ".EXAMPLE/" in the address of Upper. Shop and Mall have no "up" after
    // "shop".
    QTest::newRow("percent is a wildcard") << "shop%up" << QStringList{"Upper"};
    QTest::newRow("underscore is a wildcard") << "sho_" << QStringList{"Shop", "Mall", "Upper"};
    QTest::newRow("underscore found") << "g_5" << QStringList{"Mall"};
    QTest::newRow("quote") << "='b" << QStringList{"Quote"};
    // The text is compared as a whole. Had its quotes ended the literal, the condition '1'='1'
    // would have listed all five URLs.
    QTest::newRow("SQL in the text") << "x' OR '1'='1" << QStringList{};
    QTest::newRow("escape character") << "\\" << QStringList{};
}

void tst_StrandviewWindow::urlListing()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, listed);
    IpAdrModel model;
    QVERIFY(model.refresh(filter));
    QCOMPARE(column(&model, 1), listed);
    QStringList headers;
    for (int c = 0; c < model.columnCount(); ++c)
        headers << model.headerData(c, Qt::Horizontal).toString();
    QCOMPARE(headers, (QStringList{"Id", "Alias", "Url", "Default", "modifyUrl", "Toolbar location", "address Line",
                                   "home", "stop", "reload", "back", "forward", "goBtn", "Progress bar", "Zoom Factor",
                                   "Zoom Value"}));
    // None of the filter texts may change the table, so the count is checked after each of them.
    QCOMPARE(StrandviewDatabase::rows("SELECT COUNT(*) FROM Urls"), QStringList{"5"});
}

void tst_StrandviewWindow::urlCells()
{
    IpAdrModel model;
    QVERIFY(model.refresh(QString()));
    // Selected: the default URL's mark, never a text.
    const QModelIndex marked = model.index(0, 3);
    const QModelIndex plain = model.index(1, 3);
    QCOMPARE(marked.data().toString(), QString());
    QCOMPARE(plain.data().toString(), QString());
    QVERIFY(!marked.data(Qt::DecorationRole).value<QPixmap>().isNull());
    // The mark exists only as a decoration. The value itself stays readable through EditRole,
    // where the default URL gives 1.
    QVERIFY(!plain.data(Qt::DecorationRole).isValid());
    QCOMPARE(marked.data(Qt::EditRole).toInt(), 1);
    QCOMPARE(model.index(1, 2).data().toString(), QString("http://shop.example/"));
    QCOMPARE(model.index(0, 15).data().toInt(), 100);
    QVERIFY(!model.data(QModelIndex()).isValid());
}

void tst_StrandviewWindow::failedListing()
{
    // With the table renamed, the first query fails while the window is being built, so the
    // warning has to be expected before the constructor runs.
    QVERIFY(db.exec("ALTER TABLE Urls RENAME TO Gone;"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("driver: "));
    StrandviewWindow w;
    QCOMPARE(w.IpAddressesView->model()->rowCount(), 0);
    QVERIFY(!w.IpAddressesView->currentIndex().isValid());
    // Without a current URL no number query has run yet, so the number view has no model at all.
    QCOMPARE(w.DnsView->model(), nullptr);
    QVERIFY(db.exec("ALTER TABLE Gone RENAME TO Urls;"));
    // The same window recovers through a new search: an empty text lists all five URLs, and
    // headers and numbers appear as after a normal start.
    w.FindButton_1->click();
    QCOMPARE(urls(w).size(), 5);
    QCOMPARE(w.urlModel.headerData(1, Qt::Horizontal).toString(), QString("Alias"));
    QCOMPARE(numbers(w), (QStringList{"7001", "7002", "7003"}));
}

void tst_StrandviewWindow::startShowsFirstUrlAndItsNumbers()
{
    StrandviewWindow w;
    QCOMPARE(w.windowTitle(), QString("Strandview ver. 1.2"));
    QCOMPARE(w.size(), QSize(741, 570));
    QStringList actions;
    for (QAction *a : w.IpAddressesView->actions())
        actions << a->text();
    QCOMPARE(actions, (QStringList{"Add  Url", "Edit Url", "Delete Url"}));
    QVERIFY(w.DnsView->actions().isEmpty());

    // Only the alias and the address are shown.
    QStringList visible;
    // The hidden columns stay in the model, which is why the test can read Id and the flags by
    // column number.
    for (int c = 0; c < w.urlModel.columnCount(); ++c) {
        if (!w.IpAddressesView->isColumnHidden(c))
            visible << w.urlModel.headerData(c, Qt::Horizontal).toString();
    }
    QCOMPARE(visible, (QStringList{"Alias", "Url"}));
    QCOMPARE(w.IpAddressesView->columnWidth(1), 100);
    QCOMPARE(w.IpAddressesView->columnWidth(2), 200);
    QCOMPARE(currentUrl(w), QString("Default"));

    // Ordered by number, then range bounds (ranges first); leading zeros kept.
    QCOMPARE(numbers(w), (QStringList{"7001", "7002", "7003"}));
    QCOMPARE(currentNumber(w), QString("7001"));
    visible.clear();
    for (int c = 0; c < w.dnModel.columnCount(); ++c) {
        if (!w.DnsView->isColumnHidden(c))
            visible << w.dnModel.headerData(c, Qt::Horizontal).toString();
    }
    QCOMPARE(visible, (QStringList{"DNs", "Range from", "Range till"}));
    QCOMPARE(w.DnsView->columnWidth(4), 100);

    // Navigation moves the URL list; the numbers follow.
    w.NextButton->click();
    // The range comes first because its DN is NULL, which SQLite sorts before other values. The
    // rest are compared as text, so 012 precedes 2001 and 2001 precedes 300.
    QCOMPARE(numbers(w), (QStringList{"0100-0199", "012", "2001", "300"}));
    // This button moves within the number list, from the range at row 0 to 012, and PriorButton
    // below moves the URL list back.
    w.NextButton_2->click();
    QCOMPARE(currentNumber(w), QString("012"));
    w.PriorButton->click();
    QCOMPARE(currentUrl(w), QString("Default"));
}

void tst_StrandviewWindow::numbersFollowTheCurrentUrl()
{
    StrandviewWindow w;
    w.IpAddressesView->selectRow(1);
    w.DnsView->selectRow(2);
    QCOMPARE(currentNumber(w), QString("2001"));
    // The same position in the next URL's list, when it has one.
    w.IpAddressesView->selectRow(0);
    // Row 2 was current in Shop's list, and row 2 of Default's sorted list 7001, 7002, 7003 is
    // 7003.
    QCOMPARE(currentNumber(w), QString("7003"));
    w.IpAddressesView->selectRow(2);
    QCOMPARE(numbers(w), (QStringList{"1", "2"}));
    // Mall has only two numbers, so there is no row 2 and the first one becomes current.
    QCOMPARE(currentNumber(w), QString("1"));
    // A URL without numbers: an empty list under its headers.
    w.IpAddressesView->selectRow(3);
    QCOMPARE(numbers(w), QStringList{});
    QCOMPARE(w.dnModel.headerData(2, Qt::Horizontal).toString(), QString("DNs"));
}

void tst_StrandviewWindow::search()
{
    StrandviewWindow w;
    w.lineEdit->setText("shop");
    // Only the button searches.
    QTest::keyClick(w.lineEdit, Qt::Key_Return);
    QCOMPARE(urls(w).size(), 5);
    w.FindButton_1->click();
    QCOMPARE(urls(w), (QStringList{"Shop", "Mall", "Upper"}));
    QCOMPARE(currentUrl(w), QString("Shop"));
    QCOMPARE(numbers(w).size(), 4);
    // A search reads the model anew, and the hidden columns and widths must survive that.
    QVERIFY(w.IpAddressesView->isColumnHidden(0) && w.IpAddressesView->isColumnHidden(15));
    QCOMPARE(w.IpAddressesView->columnWidth(2), 200);

    // Blanks only apply no filter; a quote cannot be typed.
    w.lineEdit->setText("   ");
    w.FindButton_1->click();
    QCOMPARE(urls(w).size(), 5);
    w.lineEdit->clear();
    // The field drops the double quote while typing and keeps the letters around it.
    QTest::keyClicks(w.lineEdit, "q\"b");
    QCOMPARE(w.lineEdit->text(), QString("qb"));

    // A search that finds nothing leaves no numbers listed.
    w.lineEdit->setText("nowhere");
    w.FindButton_1->click();
    QCOMPARE(currentUrl(w), QString("<none>"));
    // The numbers of the URL that was current before must not stay on view when no URL is current.
    QCOMPARE(numbers(w), QStringList{});
    QVERIFY(shown.isEmpty());
}

void tst_StrandviewWindow::commandsNeedACurrentRow()
{
    // The numbers are left in the table, so a command acting without a current URL would show in
    // the count of nine at the end.
    QVERIFY(db.exec("DELETE FROM Urls;"));
    StrandviewWindow w;
    QCOMPARE(w.urlModel.rowCount(), 0);
    QVERIFY(!w.IpAddressesView->isColumnHidden(1) && !w.IpAddressesView->isColumnHidden(2));
    QCOMPARE(w.urlModel.headerData(2, Qt::Horizontal).toString(), QString("Url"));
    QCOMPARE(numbers(w), QStringList{});
    answerDialogs(typeInto("DnEdit", "99"));
    // Adding a URL is not among these commands, as it needs no current row. The others must return
    // before opening a dialog, so shown stays empty even though a runner is ready to answer.
    w.AddButton_2->click();
    w.EditButton->click();
    w.EditButton_2->click();
    w.DeleteButton->click();
    w.DeleteButton_2->click();
    w.slt_Add(); // not a button: nothing
    QVERIFY(shown.isEmpty());
    QCOMPARE(StrandviewDatabase::rows("SELECT COUNT(*) FROM DNs"), QStringList{"9"});
}

void tst_StrandviewWindow::urlCommands()
{
    StrandviewWindow w;
    w.IpAddressesView->selectRow(1);

    // Cancelled editor, declined deletion: nothing written or re-read.
    answerDialogs(nullptr, QMessageBox::Cancel);
    w.AddButton->click();
    w.action_EditUrl->trigger();
    w.DeleteButton->click();
    // All three commands did open their dialog, so the unchanged list is due to the refusal and
    // not to a command that did nothing.
    QCOMPARE(shown, (QStringList{"EditUrlImpl", "EditUrlImpl", "QMessageBox"}));
    QCOMPARE(currentUrl(w), QString("Shop"));

    // Added: the last row is current and lists the new URL's (no) numbers.
    answerDialogs([](QDialog *d) {
        d->findChild<QLineEdit *>("lineEdit_2")->setText("Yard");
        d->findChild<QLineEdit *>("lineEdit_1")->setText("http://yard.example/");
    });
    w.action_AddUrl->trigger();
    // After an addition the last row is made current. URLs are listed in Id order here, so that is
    // the new one, with Id 6 after the five of the fixture.
    QCOMPARE(currentUrl(w), QString("Yard"));
    QCOMPARE(numbers(w), QStringList{});
    QCOMPARE(StrandviewDatabase::rows("SELECT Name, Url FROM Urls WHERE Id = 6"), QStringList{"Yard|http://yard.example/"});

    // Edited by a double click: the same position stays current.
    w.IpAddressesView->selectRow(1);
    answerDialogs(typeInto("lineEdit_2", "Shop 2"));
    // The signal is emitted directly with the current index, which stands for a double click on
    // Shop's row.
    emit w.IpAddressesView->doubleClicked(w.IpAddressesView->currentIndex());
    QCOMPARE(currentUrl(w), QString("Shop 2"));
    QCOMPARE(numbers(w).size(), 4);

    // Deleted: the row above becomes current; the numbers stay in DNs.
    w.IpAddressesView->selectRow(2);
    answerDialogs(nullptr, QMessageBox::Yes);
    w.action_DeleteUrl->trigger();
    // Mall was at row 2, so row 1 becomes current, and that is Shop under its new alias.
    QCOMPARE(currentUrl(w), QString("Shop 2"));
    QCOMPARE(urls(w), (QStringList{"Default", "Shop 2", "Quote", "Upper", "Yard"}));
    QCOMPARE(StrandviewDatabase::rows("SELECT COUNT(*) FROM DNs WHERE Group_Id = 3"), QStringList{"2"});

    // The search stays in force when a command re-reads the list.
    w.lineEdit->setText("yard");
    w.FindButton_1->click();
    // The list holds only Yard. Its new address no longer contains "yard", so the renewed search
    // is empty although the alias still matches; the alias is not searched.
    answerDialogs(typeInto("lineEdit_1", "http://gate.example/"));
    w.EditButton->click(); // no longer matches: no URL current, no numbers
    QCOMPARE(urls(w), QStringList{});
    QCOMPARE(currentUrl(w), QString("<none>"));
}

void tst_StrandviewWindow::numberCommands()
{
    StrandviewWindow w;
    w.IpAddressesView->selectRow(1); // Shop

    // The box is checked as well as the bounds filled in, because the editor stores the bounds
    // only in range mode.
    answerDialogs([](QDialog *d) {
        d->findChild<QGroupBox *>("groupBox_1")->setChecked(true);
        d->findChild<QLineEdit *>("FromEdit")->setText("0500");
        d->findChild<QLineEdit *>("TillEdit")->setText("0599");
    });
    w.AddButton_2->click();
    // The last row is current, which is the new row only when it sorts last.
    QCOMPARE(numbers(w), (QStringList{"0100-0199", "0500-0599", "012", "2001", "300"}));
    QCOMPARE(currentNumber(w), QString("300"));
    QCOMPARE(StrandviewDatabase::rows("SELECT Group_Id, DN, Range FROM DNs WHERE minDN = '0500'"), QStringList{"2|<null>|1"});

    // Row 2 is 012. Its new value 0999 still sorts between the ranges and 2001, so the position
    // kept and the row edited are the same here.
    w.DnsView->selectRow(2);
    answerDialogs(typeInto("DnEdit", "0999"));
    emit w.DnsView->doubleClicked(w.DnsView->currentIndex());
    QCOMPARE(numbers(w), (QStringList{"0100-0199", "0500-0599", "0999", "2001", "300"}));
    QCOMPARE(currentNumber(w), QString("0999"));

    // Deleting the first number leaves the first row of the new list current;
    // any other, the row above.
    w.DnsView->selectRow(0);
    answerDialogs(nullptr, QMessageBox::Yes);
    w.DeleteButton_2->click();
    QCOMPARE(numbers(w), (QStringList{"0500-0599", "0999", "2001", "300"}));
    QCOMPARE(currentNumber(w), QString("0500-0599"));
    // Row 3 is 300, the last one. Once it is deleted, row 2 with 2001 is current, while the URL
    // list does not move.
    w.DnsView->selectRow(3);
    w.DeleteButton_2->click();
    QCOMPARE(currentNumber(w), QString("2001"));
    QCOMPARE(currentUrl(w), QString("Shop"));
    QCOMPARE(shown, (QStringList{"EditDnImpl", "EditDnImpl", "QMessageBox", "QMessageBox"}));
}

void tst_StrandviewWindow::deletingTheFirstUrl()
{
    StrandviewWindow w;
    answerDialogs(nullptr, QMessageBox::Yes);
    w.DeleteButton->click();
    QCOMPARE(urls(w).first(), QString("Shop"));
    // No row lies above row 0, so no URL is current afterwards, unlike in the number list, where
    // the new first row takes over.
    QCOMPARE(currentUrl(w), QString("<none>"));
    // The deleted URL's numbers are no longer listed, though they stay in DNs.
    QCOMPARE(numbers(w), QStringList{});
    QCOMPARE(StrandviewDatabase::rows("SELECT COUNT(*) FROM DNs WHERE Group_Id = 1"), QStringList{"3"});
    // Adding a number needs a current URL, so this click opens no editor and shown holds only the
    // question about the deletion.
    w.AddButton_2->click();
    QCOMPARE(shown, QStringList{"QMessageBox"});
}

void tst_StrandviewWindow::rereadsKeepColumnsAndShowTheRow()
{
    // More URLs and numbers than a model reads in one batch.
    QString sql = "INSERT INTO Urls (Name, Url) VALUES ('U000', 'http://u.example/')";
    // Row 000 is already in the statement, so the loop from 1 to 299 makes 300 rows in all. The
    // padding to three digits makes the text order of the numbers equal to their numeric order.
    for (int i = 1; i < 300; ++i)
        sql += QString(", ('U%1', 'http://u.example/')").arg(i, 3, 10, QLatin1Char('0'));
    sql += "; INSERT INTO DNs (Group_Id, DN, Range) VALUES (3, '7000', 0)";
    for (int i = 1; i < 300; ++i)
        sql += QString(", (3, '7%1', 0)").arg(i, 3, 10, QLatin1Char('0'));
    QVERIFY(db.exec(sql + ";"));
    StrandviewWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // One entry for each column: the sixteen of Urls show only alias and address, and the six of
    // DNs show the number and the two bounds.
    const QString urlsLayout = "hidden 100 200" + QString(" hidden").repeated(13);
    const QString numbersLayout = "hidden hidden 100 hidden 100 100";

    w.lineEdit->setText("u.example");
    w.FindButton_1->click();
    QCOMPARE(columnLayout(w.IpAddressesView), urlsLayout);
    QCOMPARE(shownCurrentRow(w.IpAddressesView), 0);
    answerDialogs(typeInto("lineEdit_1", "http://u.example/new"));
    w.AddButton->click();
    QCOMPARE(columnLayout(w.IpAddressesView), urlsLayout);
    // The 300 matching URLs take rows 0 to 299, so the new one is at row 300. Reaching it needs
    // more than the first batch of rows, which is what the large tables are for.
    QCOMPARE(shownCurrentRow(w.IpAddressesView), 300);
    w.IpAddressesView->selectRow(280);
    w.EditButton->click();
    QCOMPARE(columnLayout(w.IpAddressesView), urlsLayout);
    QCOMPARE(shownCurrentRow(w.IpAddressesView), 280);
    w.DeleteButton->click();
    QCOMPARE(columnLayout(w.IpAddressesView), urlsLayout);
    QCOMPARE(shownCurrentRow(w.IpAddressesView), 279);

    // The numbers of URL Mall.
    w.lineEdit->clear();
    w.FindButton_1->click();
    w.IpAddressesView->selectRow(2);
    QCOMPARE(columnLayout(w.DnsView), numbersLayout);
    answerDialogs(typeInto("DnEdit", "7999"));
    w.AddButton_2->click();
    QCOMPARE(columnLayout(w.DnsView), numbersLayout);
    // Mall has its two numbers from init() and the 300 added here, at rows 0 to 301. 7999 sorts
    // after 7299 and so lands at row 302.
    QCOMPARE(shownCurrentRow(w.DnsView), 302);
    w.DnsView->selectRow(280);
    // Row 280 holds 7278, and as 7999 it moves to the end of the list. The position stays current,
    // not the number, so the deletion below removes 7279, which moved up into that row.
    w.EditButton_2->click();
    QCOMPARE(columnLayout(w.DnsView), numbersLayout);
    QCOMPARE(shownCurrentRow(w.DnsView), 280);
    w.DeleteButton_2->click();
    QCOMPARE(columnLayout(w.DnsView), numbersLayout);
    QCOMPARE(shownCurrentRow(w.DnsView), 279);
}

QTEST_MAIN(tst_StrandviewWindow)
#include "tst_strandviewwindow.moc"
