/*
 * Drives the group editor and the number editor against a real database: a test builds a dialog
 * without showing it, fills its fields, clicks OkButton and compares the rows that end up in
 * Groups and DNs. A record pointer passed to an editor means that row is edited, while nullptr
 * means a new row is added. Rows are read back as one text per row with "|" between the columns
 * and "<null>" for NULL, so whole rows can be compared at once. Every test starts from the rows
 * seeded in init, and the ids used throughout depend on that seed.
 */
#include "editdnimpl.h"
#include "editgroupimpl.h"
#include "pgadminfixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QNetworkInterface>

// Qt Test calls the private slots as tests, taking the rows for a test from the slot of the same
// name ending in _data. init and cleanup run around each data row, not just around each test
// function.
class tst_PagingEditors : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void interfaceList_data();
    void interfaceList();
    void addGroup_data();
    void addGroup();
    void editGroup_data();
    void editGroup();
    void storedAddressOffered();
    void portRefusals_data();
    void portRefusals();
    void loadedValuesWrittenBack();
    void addAndEditNumber();
    void numberWithoutGroupThrows();
    void failedWriteKeepsTheDialogOpen();
    void deletionAsksFirst();

private:
    // The editors take a pointer to the record, so the tests keep the returned copy in a local
    // that outlives the dialog.
    static QSqlRecord groupRecord(int id)
    {
        return PagingDatabase::record(
            QStringLiteral("SELECT Id, Name, Codec, Priority, Def_Group, IPAddress, Port FROM Groups WHERE Id = %1").arg(id));
    }
    // The column order here is the order of every expected text in the tests, and editGroup picks
    // the address out by its position. Reordering the columns means changing all of them.
    static QStringList group(int id)
    {
        return PagingDatabase::rows(
            QStringLiteral("SELECT Name, Priority, Port, Codec, IPAddress, Def_Group FROM Groups WHERE Id = %1").arg(id));
    }

    // One object serves all tests. It is opened in init and closed in cleanup, so rows written by
    // one test do not reach the next.
    PagingDatabase db;
};

void tst_PagingEditors::init()
{
    // A failure here makes Qt Test skip the test function, so no editor runs without its database.
    QVERIFY(db.open());
    // With the schema's group 1 these rows take group ids up to 3 and number ids up to 2, so the
    // next group added gets id 4 and added numbers are found with Id > 2. Group 3 and number 2
    // hold values the editors do not know: codec 8, priority 't' and mode 'x'.
    QVERIFY(db.exec("INSERT INTO Groups (Id, Name, Codec, Priority, Def_Group, IPAddress, Port) VALUES"
                    " (2, 'Sales', 18, 'T', 'F', '203.0.113.77', '20482'),"
                    " (3, 'Odd', 8, 't', 'F', '0.0.0.0', '20484');"
                    "INSERT INTO DNs (Id, Group_Id, DN, Mode) VALUES (1, 2, '0012', 1), (2, 2, '300', 'x');"));
}

void tst_PagingEditors::cleanup()
{
    db.close();
}

void tst_PagingEditors::interfaceList_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QStringList>("listed");
    QTest::newRow("loopback only") << QStringList{"127.0.0.1", "::1"} << QStringList{};
    QTest::newRow("other loopback kept") << QStringList{"127.0.0.1", "127.0.1.1"} << QStringList{"127.0.1.1"};
    QTest::newRow("order kept, IPv6 never")
        << QStringList{"10.0.0.7", "::1", "fe80::1", "192.168.1.20", "::ffff:10.0.0.9"}
        << QStringList{"10.0.0.7", "192.168.1.20"};
}

void tst_PagingEditors::interfaceList()
{
    QFETCH(QStringList, addresses);
    QFETCH(QStringList, listed);
    QList<QHostAddress> all;
    for (const QString &a : addresses)
        all << QHostAddress(a);
    // Fixed addresses make this check independent of the machine. The count below has to be
    // computed from the host's own addresses instead.
    QCOMPARE(EditGroupImpl::interfaceAddresses(all), listed);

    // The dialog lists the host's own after "0.0.0.0".
    EditGroupImpl editor(nullptr, Qt::WindowFlags(), nullptr);
    QCOMPARE(editor.comboBox_2->itemText(0), QString("0.0.0.0"));
    QCOMPARE(editor.comboBox_2->count(), 1 + EditGroupImpl::interfaceAddresses(QNetworkInterface::allAddresses()).size());
}

void tst_PagingEditors::addGroup_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("codec");
    QTest::addColumn<bool>("priority");
    QTest::addColumn<QString>("stored");
    // Name|Priority|Port|Codec|IPAddress|Def_Group: a new group is never the default one.
    QTest::newRow("defaults") << "" << "20490" << 0 << false << "<null>|F|20490|0|0.0.0.0|F";
    // The codec column is the index in the combo box, not the stored value: 0, 1 and 2 are stored
    // as 0, 4 and 18. The port is stored as the text entered, so "020486" keeps its leading zero.
    QTest::newRow("G.723 priority") << "Sales floor" << "020486" << 1 << true << "Sales floor|T|020486|4|0.0.0.0|F";
    QTest::newRow("G.729, quote in name") << "O'Neil \"B\"" << "65535" << 2 << false << "O'Neil \"B\"|F|65535|18|0.0.0.0|F";
    QTest::newRow("lowest port") << "Low" << "1" << 0 << false << "Low|F|1|0|0.0.0.0|F";
    // An empty port is accepted and stored as NULL, unlike "0", which portRefusals expects to be
    // refused.
    QTest::newRow("empty name and port") << "" << "" << 0 << false << "<null>|F|<null>|0|0.0.0.0|F";
}

void tst_PagingEditors::addGroup()
{
    QFETCH(QString, name);
    QFETCH(QString, port);
    QFETCH(int, codec);
    QFETCH(bool, priority);
    QFETCH(QString, stored);
    EditGroupImpl editor(nullptr, Qt::WindowFlags(), nullptr);
    QCOMPARE(editor.windowTitle(), QString("Add a new group :"));
    QCOMPARE(editor.groupBox_1->title(), QString(" Group : "));
    QCOMPARE(editor.label_1->text(), QString("Po&rt"));
    QCOMPARE(editor.Infolabel->text(), QString("New"));
    // isHidden tells whether a field was hidden explicitly. isVisible would be false for all of
    // them, because the dialog is never shown.
    QVERIFY(!editor.comboBox_2->isHidden() && !editor.checkBox_1->isHidden() && !editor.lineEdit_2->isHidden());
    editor.lineEdit_2->setText(name);
    editor.lineEdit_1->setText(port);
    editor.comboBox->setCurrentIndex(codec);
    editor.checkBox_1->setChecked(priority);
    // click() runs the connected slots before it returns, so the result and the row can be checked
    // at once.
    editor.OkButton->click();
    QCOMPARE(editor.result(), int(QDialog::Accepted));
    QCOMPARE(group(4), QStringList{stored});
}

void tst_PagingEditors::editGroup_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("shownCodec");
    QTest::addColumn<bool>("shownPriority");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");
    // An address the host does not have is offered and kept; a codec or
    // priority the editor does not know is shown and saved as the first choice.
    QTest::newRow("default group keeps its mark") << 1 << 0 << false
        << "All phones|F|20480|0|0.0.0.0|T" << "All phones!|F|20480|0|0.0.0.0|T";
    QTest::newRow("G.729, foreign address") << 2 << 2 << true
        << "Sales|T|20482|18|203.0.113.77|F" << "Sales!|T|20482|18|203.0.113.77|F";
    // Only the name is touched, yet codec 8 becomes 0 and 't' becomes 'F', because saving writes
    // what the fields show.
    QTest::newRow("unknown codec, lower-case t") << 3 << 0 << false
        << "Odd|t|20484|8|0.0.0.0|F" << "Odd!|F|20484|0|0.0.0.0|F";
}

void tst_PagingEditors::editGroup()
{
    QFETCH(int, id);
    QFETCH(int, shownCodec);
    QFETCH(bool, shownPriority);
    QFETCH(QString, before);
    QFETCH(QString, after);
    // Confirms the seeded row first, so that a changed seed is not mistaken for a fault in the
    // editor.
    QCOMPARE(group(id), QStringList{before});
    const QSqlRecord rec = groupRecord(id);
    EditGroupImpl editor(nullptr, Qt::WindowFlags(), &rec);
    QCOMPARE(editor.windowTitle(), QString("Edit  :"));
    QCOMPARE(editor.Infolabel->text(), QString());
    QCOMPARE(editor.comboBox->currentIndex(), shownCodec);
    QCOMPARE(editor.checkBox_1->isChecked(), shownPriority);
    QCOMPARE(editor.comboBox_2->currentText(), group(id).first().section('|', 4, 4));
    // Appending to the loaded text also proves the name was loaded: an empty field would save just
    // "!".
    editor.lineEdit_2->setText(editor.lineEdit_2->text() + "!");
    editor.OkButton->click();
    QCOMPARE(editor.result(), int(QDialog::Accepted));
    QCOMPARE(group(id), QStringList{after});
}

void tst_PagingEditors::storedAddressOffered()
{
    const QSqlRecord rec = groupRecord(2);
    EditGroupImpl editor(nullptr, Qt::WindowFlags(), &rec);
    QCOMPARE(editor.comboBox_2->itemText(0), QString("0.0.0.0"));
    QCOMPARE(editor.comboBox_2->findText("203.0.113.77"), editor.comboBox_2->count() - 1);
    // Picking another address writes that one.
    editor.comboBox_2->setCurrentIndex(0);
    editor.OkButton->click();
    QCOMPARE(editor.result(), int(QDialog::Accepted));
    QCOMPARE(group(2), QStringList{"Sales|T|20482|18|0.0.0.0|F"});
}

void tst_PagingEditors::portRefusals_data()
{
    QTest::addColumn<QString>("port");
    QTest::newRow("zero") << "0";
    QTest::newRow("65536") << "65536";
    QTest::newRow("beyond 32 bits") << "9999999999";
    QTest::newRow("dial characters") << "20#,4";
    QTest::newRow("star") << "*";
    // 2048 alone would be in range, so it is the leading blank that gets this refused.
    QTest::newRow("blank") << " 2048";
}

void tst_PagingEditors::portRefusals()
{
    QFETCH(QString, port);
    const QStringList groupsBefore = PagingDatabase::rows("SELECT * FROM Groups");
    EditGroupImpl editor(nullptr, Qt::WindowFlags(), nullptr);
    // Text put in by a program passes the field's validator.
    editor.lineEdit_1->setText(port);
    editor.OkButton->click();
    // Rejected is also the result of a dialog that was never finished, so the message and the
    // unchanged rows are what show the refusal.
    QCOMPARE(editor.result(), int(QDialog::Rejected));
    QCOMPARE(editor.Infolabel->text(), QString("The port must be a number from 1 to 65535"));
    QCOMPARE(PagingDatabase::rows("SELECT * FROM Groups"), groupsBefore);

    // The fields take what the form lets be typed.
    editor.lineEdit_1->clear();
    // Typed keys do go through the validator, which drops only the "a". Dial characters can
    // therefore be typed into the port field, and it is the check on OK that refuses them.
    QTest::keyClicks(editor.lineEdit_1, "2#0*4,8a");
    QCOMPARE(editor.lineEdit_1->text(), QString("2#0*4,8"));
    // A double quote cannot be typed into the name, although addGroup stores one that was set by
    // code.
    QTest::keyClicks(editor.lineEdit_2, "a\"b");
    QCOMPARE(editor.lineEdit_2->text(), QString("ab"));
}

void tst_PagingEditors::loadedValuesWrittenBack()
{
    // Values longer than the fields let be typed, and a number the field
    // would not take, go back as they were.
    const QString longName = QString(60, QLatin1Char('n'));
    const QString longNumber = QString(40, QLatin1Char('1')) + "x";
    QVERIFY(db.exec(QString("INSERT INTO Groups (Id, Name, Codec, Priority, Def_Group, IPAddress, Port) VALUES"
                            " (4, '%1', 0, 'F', 'F', '0.0.0.0', '00000000020490');"
                            "INSERT INTO DNs (Id, Group_Id, DN, Mode) VALUES (3, 4, '%2', 1);").arg(longName, longNumber)));
    const QSqlRecord groupRec = groupRecord(4);
    EditGroupImpl groupEditor(nullptr, Qt::WindowFlags(), &groupRec);
    // Nothing is edited before OK. The port has 14 characters but reads as 20490, so it passes the
    // range check and keeps its zeros.
    groupEditor.OkButton->click();
    QCOMPARE(groupEditor.result(), int(QDialog::Accepted));
    QCOMPARE(group(4), QStringList{longName + "|F|00000000020490|0|0.0.0.0|F"});

    const QSqlRecord rec = PagingDatabase::record("SELECT * FROM DNs WHERE Id = 3");
    EditDnImpl editor(nullptr, Qt::WindowFlags(), &groupRec, &rec);
    // QLineEdit cuts text longer than its maxLength even when code sets it, so this equality shows
    // that all 41 characters were loaded.
    QCOMPARE(editor.lineEdit_1->text(), longNumber);
    editor.OkButton->click();
    QCOMPARE(editor.result(), int(QDialog::Accepted));
    QCOMPARE(PagingDatabase::rows("SELECT * FROM DNs WHERE Id = 3"), QStringList{"3|4|" + longNumber + "|1"});
}

void tst_PagingEditors::addAndEditNumber()
{
    const QSqlRecord groupRec = groupRecord(2);
    {
        EditDnImpl editor(nullptr, Qt::WindowFlags(), &groupRec, nullptr);
        QCOMPARE(editor.windowTitle(), QString("Add new DN :"));
        QCOMPARE(editor.groupBox_1->title(), QString(" Directory number : "));
        QCOMPARE(editor.label_3->text(), QString("&Mode:"));
        QCOMPARE(editor.comboBox->count(), 2);
        QCOMPARE(editor.comboBox->itemText(1), QString("Sender and Receiver"));
        // These are the name, priority and address fields that the group editor leaves visible.
        QVERIFY(editor.lineEdit_2->isHidden() && editor.checkBox_1->isHidden() && editor.comboBox_2->isHidden());
        QCOMPARE(editor.Infolabel->text(), QString("New"));
        editor.lineEdit_1->setText("0042*#,");
        editor.comboBox->setCurrentIndex(1);
        editor.OkButton->click();
        QCOMPARE(editor.result(), int(QDialog::Accepted));
    }
    {
        EditDnImpl editor(nullptr, Qt::WindowFlags(), &groupRec, nullptr);
        editor.OkButton->click(); // an empty number is stored as NULL
        QCOMPARE(editor.result(), int(QDialog::Accepted));
    }
    // typeof(DN) tells a real NULL from text that merely reads "<null>". The second row has mode 0
    // because its combo box was left at the first choice.
    QCOMPARE(PagingDatabase::rows("SELECT Group_Id, DN, typeof(DN), Mode FROM DNs WHERE Id > 2"),
             (QStringList{"2|0042*#,|text|1", "2|<null>|null|0"}));

    // A mode that is not 1 shows "Receiver only"; editing keeps the number in its
    // group, whatever group record the editor was given.
    const QSqlRecord rec = PagingDatabase::record("SELECT * FROM DNs WHERE Id = 2");
    const QSqlRecord otherGroup = groupRecord(3);
    EditDnImpl editor(nullptr, Qt::WindowFlags(), &otherGroup, &rec);
    QCOMPARE(editor.windowTitle(), QString("Edit  :"));
    QCOMPARE(editor.Infolabel->text(), QString());
    QCOMPARE(editor.lineEdit_1->text(), QString("300"));
    QCOMPARE(editor.comboBox->currentIndex(), 0);
    editor.lineEdit_1->setText("0300");
    editor.OkButton->click();
    QCOMPARE(editor.result(), int(QDialog::Accepted));
    // The editor was given group 3, but the row keeps group 2. The unknown mode 'x' was shown as
    // index 0 and is saved as 0.
    QCOMPARE(PagingDatabase::rows("SELECT * FROM DNs WHERE Id = 2"), QStringList{"2|2|0300|0"});

    const QSqlRecord sender = PagingDatabase::record("SELECT * FROM DNs WHERE Id = 1");
    EditDnImpl senderEditor(nullptr, Qt::WindowFlags(), &groupRec, &sender);
    QCOMPARE(senderEditor.comboBox->currentIndex(), 1);
}

void tst_PagingEditors::numberWithoutGroupThrows()
{
    QString thrown;
    try {
        EditDnImpl editor(nullptr, Qt::WindowFlags(), nullptr, nullptr);
    } catch (const QString &text) {
        // The text is copied out because the exception object ends with the handler. If nothing is
        // thrown, it stays empty and the check below fails.
        thrown = text;
    }
    QVERIFY2(thrown.endsWith("EditDnImpl: Group_rec is a NULL pointer"), qPrintable(thrown));
}

void tst_PagingEditors::failedWriteKeepsTheDialogOpen()
{
    // The triggers make SQLite itself refuse inserts into DNs and updates of Groups, so the
    // editors meet a genuine write error while reading still works.
    QVERIFY(db.exec("CREATE TRIGGER NoNumbers BEFORE INSERT ON DNs BEGIN SELECT RAISE(ABORT, 'refused'); END;"
                    "CREATE TRIGGER NoGroupEdit BEFORE UPDATE ON Groups BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    const QSqlRecord groupRec = groupRecord(2);
    EditDnImpl editor(nullptr, Qt::WindowFlags(), &groupRec, nullptr);
    editor.lineEdit_1->setText("777");
    // Expected warnings must be announced before the click that causes them, and one that never
    // arrives fails the test.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("driver: .*database: .*refused"));
    // After C++ unescaping the pattern allows an optional backslash before each quote, so it
    // matches the table name whether or not the message escapes its quotes.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Unable to change  \\\\?\"DNs\\\\?\" table"));
    editor.OkButton->click();
    QCOMPARE(editor.result(), int(QDialog::Rejected));
    QCOMPARE(editor.Infolabel->text(), QString("Unable to insert data"));
    QCOMPARE(editor.lineEdit_1->text(), QString("777"));

    // The same insert is tried again once the database takes it.
    QVERIFY(db.exec("DROP TRIGGER NoNumbers;"));
    editor.OkButton->click();
    QCOMPARE(editor.result(), int(QDialog::Accepted));
    // A single row shows that the refused attempt left nothing behind and the second click
    // inserted once.
    QCOMPARE(PagingDatabase::rows("SELECT DN FROM DNs WHERE Id > 2"), QStringList{"777"});

    EditGroupImpl groupEditor(nullptr, Qt::WindowFlags(), &groupRec);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("driver: "));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("Unable to change  \\\\?\"Groups\\\\?\" table"));
    groupEditor.OkButton->click();
    QCOMPARE(groupEditor.Infolabel->text(), QString("Unable to update data"));
}

void tst_PagingEditors::deletionAsksFirst()
{
    QStringList asked;
    auto answer = QMessageBox::Cancel;
    // The runner answers in place of a user and records each question. It captures answer by
    // reference, so assigning a new value later changes the reply of the runner already set.
    setDialogRunner([&](QDialog *d) -> int {
        auto *box = qobject_cast<QMessageBox *>(d);
        asked << (box ? box->windowTitle() + " / " + box->text() : QString("not a box"));
        return answer;
    });
    const QSqlRecord groupRec = groupRecord(2);
    const QSqlRecord numberRec = PagingDatabase::record("SELECT * FROM DNs WHERE Id = 1");
    // A null record returns false without a question, which is why three calls leave only two
    // entries in asked.
    QVERIFY(!EditGroupImpl::DeleteRecord(nullptr));
    QVERIFY(!EditGroupImpl::DeleteRecord(&groupRec));
    QVERIFY(!EditDnImpl::DeleteRecord(&numberRec));
    QCOMPARE(asked, (QStringList{"Question : / Do you want to delete Sales \n", "Question : / Do you want to delete DN 0012"}));
    QCOMPARE(PagingDatabase::rows("SELECT COUNT(*) FROM Groups"), QStringList{"3"});

    answer = QMessageBox::Yes;
    QVERIFY(EditDnImpl::DeleteRecord(&numberRec));
    QVERIFY(EditGroupImpl::DeleteRecord(&groupRec));
    QCOMPARE(PagingDatabase::rows("SELECT Id FROM Groups"), (QStringList{"1", "3"}));
    // The group's other numbers stay in the table.
    QCOMPARE(PagingDatabase::rows("SELECT Id, Group_Id FROM DNs"), QStringList{"2|2"});
}

// Supplies main() with the application object that widgets need. The .moc file is included below
// because the Q_OBJECT class is defined in a source file rather than a header.
QTEST_MAIN(tst_PagingEditors)
#include "tst_pagingeditors.moc"
