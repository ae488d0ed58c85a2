/*
 * Drives the editors for URLs and for numbers as real widgets and compares the rows they leave in
 * the database. Each test starts from a fresh database with known rows. An editor given a null
 * record adds a row, and one given a record edits that row; a click on OK writes to the database
 * and accepts the dialog, or leaves it open with a message when the write fails. Deletion goes
 * through static methods that ask first, and there the test supplies the answer through the dialog
 * runner.
 */
#include "editdnimpl.h"
#include "editurlimpl.h"
#include "svadminfixture.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>

class tst_StrandviewEditors : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void addUrl_data();
    void addUrl();
    void editUrl_data();
    void editUrl();
    void goFollowsAddressLine();
    void storedAsTyped_data();
    void storedAsTyped();
    void numberEditor();
    void addAndEditNumbers();
    void numberWithoutUrlThrows();
    void failedWriteKeepsTheDialogOpen();
    void deletionAsksFirst();

private:
    // The record is a copy of the row at the time of the call, so it keeps the old values after an
    // editor has saved new ones.
    static QSqlRecord url(int id) { return StrandviewDatabase::record(QString("SELECT * FROM Urls WHERE Id = %1").arg(id)); }
    static QSqlRecord number(int id) { return StrandviewDatabase::record(QString("SELECT * FROM DNs WHERE Id = %1").arg(id)); }
    // Name|Url|Selected|modifyUrl|ToolbarLocation|nine element flags|ZoomValue
    static QStringList urlRow(int id)
    {
        // The column order is what the expected texts in the data tables rely on. A row comes back
        // as one text with | between the values and <null> for NULL.
        return StrandviewDatabase::rows(QString("SELECT Name, Url, Selected, modifyUrl, ToolbarLocation, addressLine, "
                                                "homeBtn, stopBtn, reloadBtn, backBtn, forwardBtn, goBtn, ProgressBar, "
                                                "ZoomFactor, ZoomValue FROM Urls WHERE Id = %1").arg(id));
    }

    StrandviewDatabase db;
};

void tst_StrandviewEditors::init()
{
    QVERIFY(db.open());
    // The rows hold the awkward cases on purpose. URL 2 has toolbar place 2, Go set without an
    // address line and a scale of 250; URL 3 has no alias and a scale of 5. Number 3 is a range
    // without a lower bound. The highest Id is 3 in both tables, so tests find added rows at Id 4
    // or with Id > 3.
    QVERIFY(db.exec("INSERT INTO Urls (Id, Name, Url, Selected, modifyUrl, ToolbarLocation, addressLine, homeBtn, stopBtn,"
                    " reloadBtn, backBtn, forwardBtn, goBtn, ProgressBar, ZoomFactor, ZoomValue) VALUES"
                    " (2, 'Shop', 'http://shop.example/', 0, 1, 2, 0, 1, 0, 1, 0, 1, 1, 0, 1, 250),"
                    " (3, NULL, 'example.org', 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 5);"
                    "INSERT INTO DNs (Id, Group_Id, DN, Range, minDN, maxDN) VALUES"
                    " (1, 2, '2001', 0, NULL, NULL), (2, 2, NULL, 1, '0100', '0199'), (3, 3, NULL, 1, NULL, '9');"));
}

void tst_StrandviewEditors::cleanup()
{
    db.close();
}

void tst_StrandviewEditors::addUrl_data()
{
    QTest::addColumn<QString>("alias");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("primeDn");
    QTest::addColumn<bool>("top");
    QTest::addColumn<QString>("unchecked"); // object names of element boxes to clear
    QTest::addColumn<int>("zoom");
    QTest::addColumn<QString>("stored");
    QTest::newRow("defaults, no alias") << "" << "http://intranet.example/phones" << false << false << "" << 100
        << "<null>|http://intranet.example/phones|0|0|0|1|1|1|1|1|1|1|1|1|100";
    // The prime number box sets modifyUrl to 1 and the top button sets ToolbarLocation to 1. The
    // three cleared boxes give the zeros in homeBtn, ProgressBar and ZoomFactor. Quotes in the
    // alias and the percent sign in the address must come back unchanged.
    QTest::newRow("prime number, top, some elements off") << "O'Neil \"Q\"" << "https://q.example/a?b=1&c=%20"
        << true << true << "checkBox_4 checkBox_2 checkBox_10" << 150
        << "O'Neil \"Q\"|https://q.example/a?b=1&c=%20|0|1|1|1|0|1|1|1|1|1|0|0|150";
    // Only the address line box is cleared, yet two flags are 0: addressLine and goBtn. The scale
    // of 10 is the lowest the spin box accepts, as the stored 5 raised to 10 in editUrl_data
    // shows.
    QTest::newRow("no address line takes Go away") << "Bare" << "www.example.com" << false << false << "checkBox"
        << 10 << "Bare|www.example.com|0|0|0|0|1|1|1|1|1|0|1|1|10";
    // QSpinBox limits setValue() to its range, so 999 becomes 200 before OK is clicked.
    QTest::newRow("scale clamped") << "Big" << "file:///srv/pages/index.html" << false << false << "" << 999
        << "Big|file:///srv/pages/index.html|0|0|0|1|1|1|1|1|1|1|1|1|200";
}

void tst_StrandviewEditors::addUrl()
{
    QFETCH(QString, alias);
    QFETCH(QString, address);
    QFETCH(bool, primeDn);
    QFETCH(bool, top);
    QFETCH(QString, unchecked);
    QFETCH(int, zoom);
    QFETCH(QString, stored);
    // The null record puts the editor in add mode, with the bottom toolbar and 100 % preset.
    EditUrlImpl editor(nullptr, Qt::WindowFlags(), nullptr);
    QCOMPARE(editor.windowTitle(), QString("Add new Url :"));
    QCOMPARE(editor.Infolabel->text(), QString("New"));
    QVERIFY(editor.radioButton_2->isChecked());
    QCOMPARE(editor.spinBox->value(), 100);
    editor.lineEdit_2->setText(alias);
    editor.lineEdit_1->setText(address);
    editor.checkBox_3->setChecked(primeDn);
    (top ? editor.radioButton : editor.radioButton_2)->setChecked(true);
    for (const QString &name : unchecked.split(' ', Qt::SkipEmptyParts))
        editor.findChild<QCheckBox *>(name)->setChecked(false);
    editor.spinBox->setValue(zoom);
    // click() runs the connected slots before it returns, so the result and the stored row can be
    // checked at once without running the dialog's own event loop.
    editor.OkButton->click();
    QCOMPARE(editor.result(), int(QDialog::Accepted));
    QCOMPARE(urlRow(4), QStringList{stored});
}

void tst_StrandviewEditors::editUrl_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<bool>("top");
    QTest::addColumn<bool>("goEnabled");
    QTest::addColumn<int>("zoom");
    QTest::addColumn<QString>("after");
    // An unknown toolbar place shows Bottom and is stored as 0; Go keeps its
    // flag while the address line is off; a scale out of range is clamped.
    QTest::newRow("place 2, Go without address line, 250") << 2 << false << false << 200
        << "Shop!|http://shop.example/|0|1|0|0|1|0|1|0|1|1|0|1|200";
    // The NULL alias is shown as an empty text, so the appended mark alone becomes the new alias.
    // The scale changes from 5 to 10 although nobody touched it, because the clamped value is what
    // gets stored.
    QTest::newRow("NULL alias, top, 5") << 3 << true << true << 10
        << "!|example.org|0|0|1|1|0|0|0|0|0|0|0|0|10";
    // Selected stays 1 after the save, so editing the default URL does not take its mark away.
    QTest::newRow("installed default keeps its mark") << 1 << true << true << 100
        << "Default!|about:blank|1|0|1|1|1|0|1|1|0|1|1|0|100";
}

void tst_StrandviewEditors::editUrl()
{
    QFETCH(int, id);
    QFETCH(bool, top);
    QFETCH(bool, goEnabled);
    QFETCH(int, zoom);
    QFETCH(QString, after);
    const QSqlRecord rec = url(id);
    EditUrlImpl editor(nullptr, Qt::WindowFlags(), &rec);
    QCOMPARE(editor.windowTitle(), QString("Edit  :"));
    QCOMPARE(editor.Infolabel->text(), QString());
    // The top button is checked for place 1 only; place 2 leaves it unchecked, and the save then
    // writes 0.
    QCOMPARE(editor.radioButton->isChecked(), top);
    QCOMPARE(editor.checkBox_9->isEnabled(), goEnabled);
    QCOMPARE(editor.spinBox->value(), zoom);
    // Changing only the alias shows which other columns a save alters by itself: for URL 2 the
    // place goes from 2 to 0 and the scale from 250 to 200.
    editor.lineEdit_2->setText(editor.lineEdit_2->text() + "!");
    editor.OkButton->click();
    QCOMPARE(editor.result(), int(QDialog::Accepted));
    QCOMPARE(urlRow(id), QStringList{after});

    // An alias cleared is NULL, not an empty text.
    EditUrlImpl again(nullptr, Qt::WindowFlags(), &rec);
    again.lineEdit_2->clear();
    again.OkButton->click();
    QCOMPARE(StrandviewDatabase::rows(QString("SELECT typeof(Name) FROM Urls WHERE Id = %1").arg(id)), QStringList{"null"});
}

void tst_StrandviewEditors::goFollowsAddressLine()
{
    EditUrlImpl editor(nullptr, Qt::WindowFlags(), nullptr);
    QVERIFY(editor.checkBox_9->isChecked() && editor.checkBox_9->isEnabled());
    // Switching the address line off clears Go and disables it; switching it on again enables Go
    // but does not check it. A Go flag stored without an address line still survives opening and
    // saving, as the place 2 row of editUrl_data shows, so the clearing belongs to a change of the
    // box and not to loading.
    editor.checkBox->click();
    QVERIFY(!editor.checkBox_9->isChecked() && !editor.checkBox_9->isEnabled());
    editor.checkBox->click();
    QVERIFY(!editor.checkBox_9->isChecked() && editor.checkBox_9->isEnabled());
}

// The layout of the expected text depends on the editor: for "url" the address, the alias, the
// flags, the scale and the type of the address; for the other two the number, the range flag and
// the two bounds.
void tst_StrandviewEditors::storedAsTyped_data()
{
    QTest::addColumn<QString>("editor"); // "url", "dn" or "range"
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("stored");
    // An untouched Add: NULL address and alias, bottom toolbar, every element, 100 %.
    QTest::newRow("untouched add") << "url" << "" << "" << "<null>|<null>|0|0|0|1|1|1|1|1|1|1|1|1|100|null";
    // Only an empty field becomes NULL. Three blanks are kept as text, and no trimming takes
    // place.
    QTest::newRow("blanks only") << "url" << "   " << "" << "   |<null>|0|0|0|1|1|1|1|1|1|1|1|1|100|text";
    QTest::newRow("blank inside") << "url" << "http://a.example/x y" << ""
        << "http://a.example/x y|<null>|0|0|0|1|1|1|1|1|1|1|1|1|100|text";
    QTest::newRow("any scheme") << "url" << "javascript:alert(1)" << ""
        << "javascript:alert(1)|<null>|0|0|0|1|1|1|1|1|1|1|1|1|100|text";
    QTest::newRow("no host") << "url" << "http://" << "" << "http://|<null>|0|0|0|1|1|1|1|1|1|1|1|1|100|text";
    // Text put in by a program passes the fields' validators.
    QTest::newRow("number with a letter") << "dn" << "12a" << "" << "12a|0|<null>|<null>";
    // The whole text has to arrive as one value. Were it pasted into the statement, the quote
    // would end the literal and the rest would run as SQL.
    QTest::newRow("number with a quote") << "dn" << "1'; DROP TABLE DNs; --" << "" << "1'; DROP TABLE DNs; --|0|<null>|<null>";
    QTest::newRow("bound with star") << "range" << "100*" << "199" << "<null>|1|100*|199";
    // The order of the bounds is not checked, so a From above its Till is accepted.
    QTest::newRow("From 500 and Till 100") << "range" << "500" << "100" << "<null>|1|500|100";
    QTest::newRow("leading zeros") << "range" << "0100" << "99" << "<null>|1|0100|99";
    // Both values are beyond 2^64, about 1.8e19, so a detour through an integer would change them.
    // They are stored as text, which also keeps the leading zero of 0100 above.
    QTest::newRow("longer than 64 bits") << "range" << "100000000000000000000" << "99999999999999999999"
        << "<null>|1|100000000000000000000|99999999999999999999";
}

void tst_StrandviewEditors::storedAsTyped()
{
    QFETCH(QString, editor);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, stored);
    // Declared before the dialog and so destroyed after it, which keeps the record's address valid
    // as long as the number editor exists.
    const QSqlRecord urlRec = url(2);
    std::unique_ptr<QDialog> dialog;
    QPushButton *ok;
    if (editor == "url") {
        auto *e = new EditUrlImpl(nullptr, Qt::WindowFlags(), nullptr);
        // The untouched case must leave the field as the constructor made it, so not even an empty
        // text is set.
        if (!first.isEmpty())
            e->lineEdit_1->setText(first);
        dialog.reset(e);
        ok = e->OkButton;
    } else {
        auto *e = new EditDnImpl(nullptr, Qt::WindowFlags(), &urlRec, nullptr);
        if (editor == "range") {
            // Range mode is chosen before the bounds are filled in, since OK is judged by the
            // fields of the current mode.
            e->groupBox_1->setChecked(true);
            e->FromEdit->setText(first);
            e->TillEdit->setText(second);
        } else {
            e->DnEdit->setText(first);
        }
        dialog.reset(e);
        ok = e->OkButton;
    }
    // click() does nothing on a disabled button, so an accepted result also proves that OK was
    // enabled for these values.
    ok->click();
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    // Comparing all rows above the fixture's Ids also catches a second row written by mistake.
    if (editor == "url")
        QCOMPARE(StrandviewDatabase::rows("SELECT Url, Name, Selected, modifyUrl, ToolbarLocation, addressLine, homeBtn,"
                                          " stopBtn, reloadBtn, backBtn, forwardBtn, goBtn, ProgressBar, ZoomFactor,"
                                          " ZoomValue, typeof(Url) FROM Urls WHERE Id > 3"),
                 QStringList{stored});
    else
        QCOMPARE(StrandviewDatabase::rows("SELECT DN, Range, minDN, maxDN FROM DNs WHERE Id > 3"), QStringList{stored});
}

void tst_StrandviewEditors::numberEditor()
{
    const QSqlRecord urlRec = url(2);
    EditDnImpl editor(nullptr, Qt::WindowFlags(), &urlRec, nullptr);
    editor.show();
    QVERIFY(QTest::qWaitForWindowActive(&editor));
    QCOMPARE(editor.windowTitle(), QString("Add new DN :"));
    QCOMPARE(editor.Infolabel->text(), QString("New"));
    QCOMPARE(editor.focusWidget(), editor.DnEdit);
    QVERIFY(!editor.OkButton->isEnabled());

    // Only digits, *, # and , can be typed.
    QTest::keyClicks(editor.DnEdit, "0a1 *#,b");
    QCOMPARE(editor.DnEdit->text(), QString("01*#,"));
    QVERIFY(editor.OkButton->isEnabled());
    editor.DnEdit->clear();
    QVERIFY(!editor.OkButton->isEnabled());
    editor.DnEdit->setText("7");

    // The range box: From and Till instead of the number, OK needs both.
    editor.groupBox_1->setChecked(true);
    emit editor.groupBox_1->clicked(true);
    QVERIFY(!editor.DnEdit->isEnabled() && editor.FromEdit->isEnabled() && editor.TillEdit->isEnabled());
    QVERIFY(!editor.OkButton->isEnabled());
    QTest::keyClicks(editor.FromEdit, "1x0");
    QCOMPARE(editor.FromEdit->text(), QString("10"));
    QVERIFY(!editor.OkButton->isEnabled());
    editor.TillEdit->setText("20");
    QVERIFY(editor.OkButton->isEnabled());
    editor.groupBox_1->setChecked(false);
    emit editor.groupBox_1->clicked(false);
    QVERIFY(editor.DnEdit->isEnabled() && !editor.FromEdit->isEnabled());
    // The number field still holds the 7 from before the switch, so OK is enabled as soon as the
    // single number counts again. The bounds are kept as well.
    QVERIFY(editor.OkButton->isEnabled());
    QCOMPARE(editor.FromEdit->text(), QString("10"));

    // Editing a range opens in range mode, focus in From.
    const QSqlRecord range = number(2);
    EditDnImpl rangeEditor(nullptr, Qt::WindowFlags(), &urlRec, &range);
    rangeEditor.show();
    QVERIFY(QTest::qWaitForWindowActive(&rangeEditor));
    QCOMPARE(rangeEditor.windowTitle(), QString("Edit  :"));
    QCOMPARE(rangeEditor.Infolabel->text(), QString());
    QVERIFY(rangeEditor.groupBox_1->isChecked() && !rangeEditor.DnEdit->isEnabled());
    QCOMPARE(rangeEditor.focusWidget(), rangeEditor.FromEdit);
    QCOMPARE(rangeEditor.FromEdit->text() + "-" + rangeEditor.TillEdit->text(), QString("0100-0199"));
    QVERIFY(rangeEditor.OkButton->isEnabled());

    // A stored range without its first number opens with OK off.
    const QSqlRecord partial = number(3);
    EditDnImpl partialEditor(nullptr, Qt::WindowFlags(), &urlRec, &partial);
    QVERIFY(!partialEditor.OkButton->isEnabled());
}

void tst_StrandviewEditors::addAndEditNumbers()
{
    const QSqlRecord urlRec = url(3);
    {
        // Text left in the other mode's fields is not stored.
        EditDnImpl editor(nullptr, Qt::WindowFlags(), &urlRec, nullptr);
        // The group box stays unchecked, so only the number is written and both bounds become NULL
        // despite the 1 and the 2.
        editor.DnEdit->setText("0042*#,");
        editor.FromEdit->setText("1");
        editor.TillEdit->setText("2");
        editor.OkButton->click();
        QCOMPARE(editor.result(), int(QDialog::Accepted));
    }
    {
        EditDnImpl editor(nullptr, Qt::WindowFlags(), &urlRec, nullptr);
        editor.DnEdit->setText("55");
        // The checked box decides what is stored: the 55 is dropped and DN becomes NULL. Equal
        // bounds are accepted as a range of one number.
        editor.groupBox_1->setChecked(true);
        editor.FromEdit->setText("0300");
        editor.TillEdit->setText("0300");
        editor.OkButton->click();
        QCOMPARE(editor.result(), int(QDialog::Accepted));
    }
    QCOMPARE(StrandviewDatabase::rows("SELECT Group_Id, DN, typeof(DN), Range, minDN, maxDN, typeof(minDN) FROM DNs WHERE Id > 3"),
             (QStringList{"3|0042*#,|text|0|<null>|<null>|null", "3|<null>|null|1|0300|0300|text"}));

    // Editing turns a single number into a range and keeps its URL, whatever
    // URL record the editor was given.
    const QSqlRecord single = number(1);
    // The editor gets URL 3, but number 1 belongs to URL 2. The saved row must keep Group_Id 2, so
    // the URL record matters only when a number is added.
    EditDnImpl editor(nullptr, Qt::WindowFlags(), &urlRec, &single);
    QVERIFY(!editor.groupBox_1->isChecked() && editor.DnEdit->isEnabled());
    QCOMPARE(editor.DnEdit->text(), QString("2001"));
    editor.groupBox_1->setChecked(true);
    editor.FromEdit->setText("02000");
    editor.TillEdit->setText("2099");
    editor.OkButton->click();
    QCOMPARE(editor.result(), int(QDialog::Accepted));
    QCOMPARE(StrandviewDatabase::rows("SELECT * FROM DNs WHERE Id = 1"), QStringList{"1|2|<null>|1|02000|2099"});
}

void tst_StrandviewEditors::numberWithoutUrlThrows()
{
    QString thrown;
    // If nothing is thrown, the text stays empty and the check below fails. The exception is a
    // QString and would not be caught as a std::exception.
    try {
        EditDnImpl editor(nullptr, Qt::WindowFlags(), nullptr, nullptr);
    } catch (const QString &text) {
        thrown = text;
    }
    QVERIFY2(thrown.endsWith("EditDnImpl: Group_rec is a NULL pointer"), qPrintable(thrown));
}

void tst_StrandviewEditors::failedWriteKeepsTheDialogOpen()
{
    // The triggers make SQLite refuse the writes themselves, so the editors meet a real database
    // error while reading still works.
    QVERIFY(db.exec("CREATE TRIGGER NoNumbers BEFORE INSERT ON DNs BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                    "CREATE TRIGGER NoUrlEdit BEFORE UPDATE ON Urls BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    const QSqlRecord urlRec = url(2);
    EditDnImpl editor(nullptr, Qt::WindowFlags(), &urlRec, nullptr);
    editor.DnEdit->setText("777");
    // Expected messages have to be announced before the click that causes them, and the test fails
    // if one does not come. The optional backslash in the patterns accepts the table name with
    // plain or escaped quotes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("driver: .*database: .*refused"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Unable to change  \\\\?\"DNs\\\\?\" table"));
    editor.OkButton->click();
    // Rejected is also the value a dialog has before it is finished, so this shows that OK did not
    // accept it. The number typed remains for another try.
    QCOMPARE(editor.result(), int(QDialog::Rejected));
    QCOMPARE(editor.Infolabel->text(), QString("Unable to insert data"));
    QCOMPARE(editor.DnEdit->text(), QString("777"));

    // With the trigger gone the same dialog succeeds on a second click. One row with 777 shows
    // that the refused attempt left nothing behind.
    QVERIFY(db.exec("DROP TRIGGER NoNumbers;"));
    editor.OkButton->click();
    QCOMPARE(editor.result(), int(QDialog::Accepted));
    QCOMPARE(StrandviewDatabase::rows("SELECT DN FROM DNs WHERE Id > 3"), QStringList{"777"});

    EditUrlImpl urlEditor(nullptr, Qt::WindowFlags(), &urlRec);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("driver: "));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Unable to change  \\\\?\"Urls\\\\?\" table"));
    urlEditor.OkButton->click();
    QCOMPARE(urlEditor.result(), int(QDialog::Rejected));
    QCOMPARE(urlEditor.Infolabel->text(), QString("Unable to update data"));
}

void tst_StrandviewEditors::deletionAsksFirst()
{
    QStringList asked;
    auto answer = QMessageBox::Cancel;
    // The runner refers to asked and answer by reference, so assigning answer later changes the
    // reply without a new runner. It is valid only while these locals exist.
    setDialogRunner([&](QDialog *d) -> int {
        auto *box = qobject_cast<QMessageBox *>(d);
        asked << (box ? box->windowTitle() + " / " + box->text() : QString("not a box"));
        return answer;
    });
    const QSqlRecord noName = url(3);
    const QSqlRecord shop = url(2);
    const QSqlRecord single = number(1);
    const QSqlRecord range = number(2);
    const QSqlRecord partial = number(3);
    // A null record returns false before any question, which is why asked holds four texts after
    // six calls.
    QVERIFY(!EditUrlImpl::DeleteRecord(nullptr));
    QVERIFY(!EditDnImpl::DeleteRecord(nullptr));
    QVERIFY(!EditUrlImpl::DeleteRecord(&noName));
    QVERIFY(!EditDnImpl::DeleteRecord(&single));
    QVERIFY(!EditDnImpl::DeleteRecord(&range));
    QVERIFY(!EditDnImpl::DeleteRecord(&partial));
    // NULL values appear as empty text: the alias of URL 3 between the quotes, and the lower bound
    // of number 3 as two blanks after "from".
    QCOMPARE(asked, (QStringList{"Question : / Do you want to delete Url for \"\"", "Question : / Do you want to delete DN 2001",
                                 "Question : / Do you want to delete Range from 0100 till 0199",
                                 "Question : / Do you want to delete Range from  till 9"}));
    QCOMPARE(StrandviewDatabase::rows("SELECT COUNT(*) FROM DNs"), QStringList{"3"});

    answer = QMessageBox::Yes;
    QVERIFY(EditDnImpl::DeleteRecord(&range));
    QVERIFY(EditUrlImpl::DeleteRecord(&shop));
    QCOMPARE(StrandviewDatabase::rows("SELECT Id FROM Urls"), (QStringList{"1", "3"}));
    // The URL's other numbers stay in the table.
    QCOMPARE(StrandviewDatabase::rows("SELECT Id, Group_Id FROM DNs"), (QStringList{"1|2", "3|3"}));

    // A failed statement still counts as a deletion the user confirmed.
    QVERIFY(db.exec("CREATE TRIGGER Keep BEFORE DELETE ON DNs BEGIN SELECT RAISE(ABORT, 'kept'); END;"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("driver: .*kept"));
    // The result tells the caller that the user agreed, not that the row is gone: number 1 is
    // still among the two rows counted below.
    QVERIFY(EditDnImpl::DeleteRecord(&single));
    QCOMPARE(StrandviewDatabase::rows("SELECT COUNT(*) FROM DNs"), QStringList{"2"});
}

QTEST_MAIN(tst_StrandviewEditors)
#include "tst_strandvieweditors.moc"
