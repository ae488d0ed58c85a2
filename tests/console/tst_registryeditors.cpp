/*
 * Drives the application and group editors and checks what they leave in the database, both in
 * successful saves and in saves the database refuses. All tests share one database made in
 * initTestCase(), and QtTest runs them in the order of declaration, so later ones build on earlier
 * ones: the application stored by the third test is edited and then deleted, and the Sales group
 * is created, renamed and deleted. Results are read with scalar() and ints(), past the models and
 * editors. Moving or skipping a test can therefore break those after it.
 */
#include "appsqlmodel.h"
#include "confirmquestion.h"
#include "database.h"
#include "editappimpl.h"
#include "editgroupimpl.h"
#include "programdir.h"
#include "restrsqlmodel.h"
#include "testdatabases.h"

#include <QBrush>
#include <QImage>
#include <QPixmap>
#include <QSqlDatabase>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

// The applications register and the groups over a real lumeport.db, written
// through the editors as the console's tabs use them.
class tst_RegistryEditors : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void registerModelsShowFlagsAndIcons();
    void newRegistrationWritesOneRestrictionPerModel();
    void softkeysAreRequired();
    void editRegistrationUpdatesRowAndRestrictions();
    void incorrectRecordsOpenNoEditor();
    void deleteAsksFirst();
    void newGroupNeedsNameAndApplication();
    void groupRestrictionsAreRewrittenWhole();
    void deleteGroupLeavesItsRestrictions();
    void repeatedOkWritesOneRegistration();
    void repeatedOkWritesOneGroup();
    void failedRestrictionWriteRollsBack_data();
    void failedRestrictionWriteRollsBack();
    void failedGroupRestrictionWriteRollsBack_data();
    void failedGroupRestrictionWriteRollsBack();

private:
    static bool exec(const QString &sql);
    static void postClicks(QWidget *button, int count);
    static QVariant scalar(const QString &sql);
    static QList<int> ints(const QString &sql);
    static QListWidgetItem *item(QListWidget *list, const QString &name);
    // Primary key of the registration made in newRegistrationWritesOneRestrictionPerModel(). It
    // stays 0 if that test stops early, and the edit and delete tests check for this before they
    // use it.
    int newApplicationId = 0;
    QTemporaryDir m_dir;
    // The encoded bytes of icon.png, compared with the Img column to show that the file is stored
    // byte for byte.
    QByteArray m_icon;
};

// Gives the first column of the first row. A failed statement and an empty result both give an
// invalid QVariant, which reads as 0 through toInt() and as true through isNull().
QVariant tst_RegistryEditors::scalar(const QString &sql)
{
    QSqlQuery q(QSqlDatabase::database(QStringLiteral("local_db")));
    if (!q.exec(sql) || !q.next())
        return QVariant();
    return q.value(0);
}

// The list keeps the order of the query, so callers that compare several values add ORDER BY. NULL
// becomes 0, and a failed statement gives an empty list.
QList<int> tst_RegistryEditors::ints(const QString &sql)
{
    QList<int> out;
    QSqlQuery q(QSqlDatabase::database(QStringLiteral("local_db")));
    if (q.exec(sql))
        while (q.next())
            out << q.value(0).toInt();
    return out;
}

bool tst_RegistryEditors::exec(const QString &sql)
{
    QSqlQuery q(QSqlDatabase::database(QStringLiteral("local_db")));
    return q.exec(sql);
}

// Presses queued before the first is handled, as quick clicks arrive.
void tst_RegistryEditors::postClicks(QWidget *button, int count)
{
    const QPoint centre = button->rect().center();
    // Each click is a press and a release, so a count of 3 queues six events. postEvent() takes
    // ownership of them, which is why they are allocated here and not deleted. Nothing reaches the
    // button until the queue is delivered.
    for (int i = 0; i < count; ++i) {
        QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonPress, centre, Qt::LeftButton,
                                                            Qt::LeftButton, Qt::NoModifier));
        QCoreApplication::postEvent(button, new QMouseEvent(QEvent::MouseButtonRelease, centre, Qt::LeftButton,
                                                            Qt::NoButton, Qt::NoModifier));
    }
}

// List entries carry three leading blanks, which are added here. The match covers the whole text
// and ignores case: "grey 298" finds "Grey 298", but "Colour 320" does not find "Colour 320 HD".
// Callers use the result without a check, so the name must exist.
QListWidgetItem *tst_RegistryEditors::item(QListWidget *list, const QString &name)
{
    const auto found = list->findItems(QStringLiteral("   ") + name, Qt::MatchFixedString);
    return found.isEmpty() ? nullptr : found.first();
}

void tst_RegistryEditors::initTestCase()
{
    QVERIFY(m_dir.isValid());
    setProgramDir(m_dir.path());
    QVERIFY(TestDatabases::create(m_dir.path(), QStringLiteral("lumeport.db"), QStringLiteral("lumeport.sql")));
    QVERIFY(TestDatabases::create(m_dir.path(), QStringLiteral("sessions.db"), QStringLiteral("sessions.sql")));
    QVERIFY(create_dbConnection());

    // Width and height differ, so the "24 x 16" shown by the editor also proves their order.
    QImage image(24, 16, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QVERIFY(image.save(m_dir.filePath(QStringLiteral("icon.png"))));
    QFile f(m_dir.filePath(QStringLiteral("icon.png")));
    QVERIFY(f.open(QIODevice::ReadOnly));
    m_icon = f.readAll();
}

void tst_RegistryEditors::cleanup()
{
    // Runs after each test function and each data row, also after a failure. An empty answerer
    // replaces the test's own, whose lambda may refer to locals that no longer exist.
    setQuestionAnswerer({});
    // The refusals of a failed test must not reach the next one.
    QVERIFY(exec(QStringLiteral("DROP TRIGGER IF EXISTS refuseModel3")));
    // Most tests create no trigger, hence IF EXISTS.
    QVERIFY(exec(QStringLiteral("DROP TRIGGER IF EXISTS refuseStrandview")));
}

void tst_RegistryEditors::registerModelsShowFlagsAndIcons()
{
    AppSqlModel apps;
    QVERIFY(apps.refresh());
    QCOMPARE(apps.rowCount(), 3);
    QCOMPARE(apps.columnCount(), 9);
    QCOMPARE(apps.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Id"));
    QCOMPARE(apps.headerData(6, Qt::Horizontal).toString(), QStringLiteral("Sticky"));
    // Notepad: AppId 2, default, not sticky, with an icon.
    QCOMPARE(apps.data(apps.index(0, 1)).toInt(), 2);
    QCOMPARE(apps.data(apps.index(0, 6)).toString(), QStringLiteral("No"));
    QCOMPARE(apps.data(apps.index(0, 7)).toString(), QStringLiteral("Yes"));
    QCOMPARE(apps.data(apps.index(0, 6), Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::darkGreen));
    // The icon column has no text; its picture comes only through the decoration role.
    QCOMPARE(apps.data(apps.index(0, 8)).toString(), QString());
    QVERIFY(!apps.data(apps.index(0, 8), Qt::DecorationRole).value<QPixmap>().isNull());
    // The register is read-only through the model. Changes go through EditAppImpl.
    QVERIFY(!apps.setData(apps.index(0, 3), QStringLiteral("x")));

    const int notepad = apps.data(apps.index(0, 0)).toInt();
    // Sets a value that is neither 0 nor 1 for the second model, which must then read "No" in red.
    // It stays in the shared database, so failedRestrictionWriteRollsBack() reads Notepad's flags
    // first instead of assuming them.
    QVERIFY(QSqlQuery(QSqlDatabase::database(QStringLiteral("local_db")))
                .exec(QStringLiteral("UPDATE AppRestriction SET Allowed = 2 WHERE App_Id = %1 AND Model_Id = 2").arg(notepad)));
    RestrSqlModel restrictions;
    QVERIFY(restrictions.refresh(notepad));
    QCOMPARE(restrictions.rowCount(), 5);
    QCOMPARE(restrictions.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Allowed"));
    QCOMPARE(restrictions.data(restrictions.index(0, 1)).toString(), QStringLiteral("Yes"));
    QCOMPARE(restrictions.data(restrictions.index(0, 1), Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::darkGreen));
    QCOMPARE(restrictions.data(restrictions.index(1, 1)).toString(), QStringLiteral("No"));
    QCOMPARE(restrictions.data(restrictions.index(1, 1), Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::red));

    // An unknown application is no error: refresh() succeeds with no rows, and the headers are
    // still there.
    QVERIFY(restrictions.refresh(9999));
    QCOMPARE(restrictions.rowCount(), 0);
    QCOMPARE(restrictions.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Model"));
}

void tst_RegistryEditors::newRegistrationWritesOneRestrictionPerModel()
{
    // A null record opens the editor for a new registration; a filled one opens it for editing.
    EditAppImpl editor(nullptr, Qt::WindowFlags(), nullptr);
    QCOMPARE(editor.windowTitle(), QStringLiteral("Register a new application :"));
    QCOMPARE(editor.Infolabel->text(), QStringLiteral("New"));
    QCOMPARE(editor.listWidget->count(), 5);
    // Typed keys pass through the field's input handling, which setText() would bypass.
    QTest::keyClicks(editor.lineEdit_1, QStringLiteral("17"));
    editor.lineEdit_2->setText(QStringLiteral("Ledger"));
    editor.lineEdit_3->setText(QStringLiteral("Ledger"));
    editor.lineEdit_4->setText(QStringLiteral("Open"));
    editor.lineEdit_5->setText(QStringLiteral("Exit"));
    editor.checkBox_1->setChecked(true);
    editor.setIconFile(m_dir.filePath(QStringLiteral("icon.png")));
    QCOMPARE(editor.Infolabel->text(), QStringLiteral("24 x 16"));
    // Grey 298 is the second model by Id and Colour 320 HD the fifth, so the flags read back below
    // are 0, 1, 0, 0, 1.
    item(editor.listWidget, QStringLiteral("grey 298"))->setCheckState(Qt::Checked);
    item(editor.listWidget, QStringLiteral("Colour 320 HD"))->setCheckState(Qt::Checked);

    editor.slt_OkButton();
    QCOMPARE(editor.result(), int(QDialog::Accepted));
    newApplicationId = editor.rowId();
    // The script provides three applications, so a stored row must have an Id above 3.
    QVERIFY(newApplicationId > 3);

    QSqlQuery q(QSqlDatabase::database(QStringLiteral("local_db")));
    QVERIFY(q.exec(QStringLiteral("SELECT AppId, connectionInfo, StickyApp, DefaultApp, Img FROM Applications WHERE Id = %1")
                       .arg(newApplicationId)));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toInt(), 17);
    QCOMPARE(q.value(1).toString(), QStringLiteral("Ledger"));
    QCOMPARE(q.value(2).toInt(), 1);
    QCOMPARE(q.value(3).toInt(), 0);
    QCOMPARE(q.value(4).toByteArray(), m_icon);
    // One row per model, keyed by the row's Id, not its AppId.
    QCOMPARE(ints(QStringLiteral("SELECT Allowed FROM AppRestriction WHERE App_Id = %1 ORDER BY Model_Id").arg(newApplicationId)),
             QList<int>({0, 1, 0, 0, 1}));
    QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM AppRestriction WHERE App_Id = 17")).toInt(), 0);
}

void tst_RegistryEditors::softkeysAreRequired()
{
    const int before = scalar(QStringLiteral("SELECT count(*) FROM Applications")).toInt();
    EditAppImpl editor(nullptr, Qt::WindowFlags(), nullptr);
    // Only the left softkey is filled. The missing right one must stop the save before anything is
    // written.
    editor.lineEdit_4->setText(QStringLiteral("Open"));
    editor.slt_OkButton();
    QCOMPARE(editor.Infolabel->text(), QStringLiteral("You should fill LeftSoftkey and RightSoftkey fields"));
    // A dialog's result is 0, the same as Rejected, until it is closed, so this shows that the
    // editor did not accept.
    QCOMPARE(editor.result(), int(QDialog::Rejected));
    QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM Applications")).toInt(), before);
}

void tst_RegistryEditors::editRegistrationUpdatesRowAndRestrictions()
{
    QVERIFY(newApplicationId > 0);
    AppSqlModel apps;
    QVERIFY(apps.refresh());
    QSqlRecord record;
    // Rows are searched by Id in column 0, since the position of the new application in the list
    // is not fixed here.
    for (int r = 0; r < apps.rowCount(); ++r)
        if (apps.record(r).value(0).toInt() == newApplicationId)
            record = apps.record(r);
    QVERIFY(!record.isEmpty());

    EditAppImpl editor(nullptr, Qt::WindowFlags(), &record);
    QCOMPARE(editor.windowTitle(), QStringLiteral("Edit current registration :"));
    QCOMPARE(editor.Infolabel->text(), QStringLiteral("Icon: 24 x 16"));
    QCOMPARE(editor.lineEdit_3->text(), QStringLiteral("Ledger"));
    QVERIFY(editor.checkBox_1->isChecked());
    QCOMPARE(item(editor.listWidget, QStringLiteral("Grey 298"))->checkState(), Qt::Checked);
    QCOMPARE(item(editor.listWidget, QStringLiteral("Grey 240"))->checkState(), Qt::Unchecked);

    editor.lineEdit_3->setText(QStringLiteral("Books"));
    // An emptied connection field is stored as NULL and not as an empty string, as the isNull()
    // check below requires.
    editor.lineEdit_2->clear();
    item(editor.listWidget, QStringLiteral("Grey 298"))->setCheckState(Qt::Unchecked);
    // Colour 320 is the first model. With Grey 298 cleared and Colour 320 HD left alone, the flags
    // go from 0, 1, 0, 0, 1 to 1, 0, 0, 0, 1.
    item(editor.listWidget, QStringLiteral("Colour 320"))->setCheckState(Qt::Checked);
    editor.slt_OkButton();
    QCOMPARE(editor.result(), int(QDialog::Accepted));

    QCOMPARE(scalar(QStringLiteral("SELECT appName FROM Applications WHERE Id = %1").arg(newApplicationId)).toString(),
             QStringLiteral("Books"));
    QVERIFY(scalar(QStringLiteral("SELECT connectionInfo FROM Applications WHERE Id = %1").arg(newApplicationId)).isNull());
    // The icon was kept although no file was chosen again.
    QCOMPARE(scalar(QStringLiteral("SELECT Img FROM Applications WHERE Id = %1").arg(newApplicationId)).toByteArray(), m_icon);
    QCOMPARE(ints(QStringLiteral("SELECT Allowed FROM AppRestriction WHERE App_Id = %1 ORDER BY Model_Id").arg(newApplicationId)),
             QList<int>({1, 0, 0, 0, 1}));
}

void tst_RegistryEditors::incorrectRecordsOpenNoEditor()
{
    QSqlRecord record = AppSqlModel().record();
    AppSqlModel apps;
    QVERIFY(apps.refresh());
    record = apps.record(0);
    // Column 1 is the AppId. A record with 0 there makes the constructor throw the bool false,
    // even though its row Id is valid.
    record.setValue(1, 0);
    bool thrown = false;
    try {
        EditAppImpl editor(nullptr, Qt::WindowFlags(), &record);
    } catch (bool b) {
        thrown = !b;
    }
    QVERIFY(thrown);

    // The record is put together by hand with the two fields the group editor reads, Id and Name,
    // so that it can carry a negative Id.
    QSqlRecord group;
    group.append(QSqlField(QStringLiteral("Id"), QVariant::Int));
    group.append(QSqlField(QStringLiteral("Name"), QVariant::String));
    group.setValue(0, -5);
    thrown = false;
    try {
        EditGroupImpl editor(nullptr, Qt::WindowFlags(), &group);
    } catch (bool b) {
        thrown = !b;
    }
    QVERIFY(thrown);
}

void tst_RegistryEditors::deleteAsksFirst()
{
    QVERIFY(newApplicationId > 0);
    AppSqlModel apps;
    QVERIFY(apps.refresh());
    QSqlRecord record;
    for (int r = 0; r < apps.rowCount(); ++r)
        if (apps.record(r).value(0).toInt() == newApplicationId)
            record = apps.record(r);

    QString asked;
    setQuestionAnswerer([&asked](const QString &text) { asked = text; return false; });
    QVERIFY(!EditAppImpl::DeleteRecord(&record));
    // The question names the AppId and the name given in the edit test, not the row's Id.
    QCOMPARE(asked, QStringLiteral("Do you want to delete (17) Books application"));
    QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM Applications WHERE Id = %1").arg(newApplicationId)).toInt(), 1);

    setQuestionAnswerer([](const QString &) { return true; });
    QVERIFY(EditAppImpl::DeleteRecord(&record));
    QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM Applications WHERE Id = %1").arg(newApplicationId)).toInt(), 0);
    // Only the application row is deleted. Its five restriction rows remain under the old Id, so
    // that Id must not be given out again.
    QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM AppRestriction WHERE App_Id = %1").arg(newApplicationId)).toInt(), 5);
    // The answerer still says yes, so the false here comes from the null record and not from a
    // refusal.
    QVERIFY(!EditAppImpl::DeleteRecord(nullptr));

    // Keys are never reused: a newcomer does not inherit the deleted rows.
    EditAppImpl editor(nullptr, Qt::WindowFlags(), nullptr);
    editor.lineEdit_4->setText(QStringLiteral("A"));
    editor.lineEdit_5->setText(QStringLiteral("B"));
    // A path typed by hand into a new registration is no chosen icon.
    editor.lineEdit_6->setText(m_dir.filePath(QStringLiteral("icon.png")));
    editor.slt_OkButton();
    QCOMPARE(editor.result(), int(QDialog::Accepted));
    // By default SQLite gives a new row the highest existing Id plus one, which would be the Id
    // just deleted. The check holds only while the table keeps its Ids growing past deleted rows.
    QVERIFY(editor.rowId() > newApplicationId);
    QVERIFY(scalar(QStringLiteral("SELECT Img FROM Applications WHERE Id = %1").arg(editor.rowId())).isNull());
}

void tst_RegistryEditors::newGroupNeedsNameAndApplication()
{
    EditGroupImpl editor(nullptr, Qt::WindowFlags(), nullptr);
    QCOMPARE(editor.windowTitle(), QStringLiteral("Create a new group :"));
    // OK depends on two conditions, a name and at least one checked application. The steps below
    // meet first one, then both, then take the name away, so the button must follow each change in
    // either field.
    QVERIFY(!editor.OkButton->isEnabled());
    editor.GroupEdit->setText(QStringLiteral("Sales"));
    QVERIFY(!editor.OkButton->isEnabled());
    item(editor.listWidget, QStringLiteral("Notepad"))->setCheckState(Qt::Checked);
    QVERIFY(editor.OkButton->isEnabled());
    editor.GroupEdit->clear();
    QVERIFY(!editor.OkButton->isEnabled());
    editor.GroupEdit->setText(QStringLiteral("Sales"));

    QTest::mouseClick(editor.OkButton, Qt::LeftButton);
    QCOMPARE(editor.result(), int(QDialog::Accepted));
    const int group = editor.groupId();
    QCOMPARE(scalar(QStringLiteral("SELECT Name FROM AppGroups WHERE Id = %1").arg(group)).toString(), QStringLiteral("Sales"));
    // PhoneRestrictions refers to the application's row Id, not to its AppId.
    QCOMPARE(ints(QStringLiteral("SELECT App_Id FROM PhoneRestrictions WHERE Group_Id = %1").arg(group)),
             ints(QStringLiteral("SELECT Id FROM Applications WHERE appName = 'Notepad'")));
}

void tst_RegistryEditors::groupRestrictionsAreRewrittenWhole()
{
    // Uses the group left by newGroupNeedsNameAndApplication(). If it is missing, the lookup gives
    // 0 and the next check stops the test; Id 1 belongs to the Default group.
    const int group = scalar(QStringLiteral("SELECT Id FROM AppGroups WHERE Name = 'Sales'")).toInt();
    QVERIFY(group > 1);
    // Asking the database for the table's record gives the fields without values, so Id and Name
    // are filled in by position.
    QSqlRecord record = QSqlDatabase::database(QStringLiteral("local_db")).record(QStringLiteral("AppGroups"));
    record.setValue(0, group);
    record.setValue(1, QStringLiteral("Sales"));

    EditGroupImpl editor(nullptr, Qt::WindowFlags(), &record);
    QVERIFY(editor.OkButton->isEnabled());
    QCOMPARE(editor.Infolabel->text(), QString());
    QCOMPARE(item(editor.listWidget, QStringLiteral("Notepad"))->checkState(), Qt::Checked);
    QCOMPARE(item(editor.listWidget, QStringLiteral("Paging"))->checkState(), Qt::Unchecked);
    item(editor.listWidget, QStringLiteral("Notepad"))->setCheckState(Qt::Unchecked);
    item(editor.listWidget, QStringLiteral("Paging"))->setCheckState(Qt::Checked);
    item(editor.listWidget, QStringLiteral("Strandview"))->setCheckState(Qt::Checked);
    editor.GroupEdit->setText(QStringLiteral("Sales east"));
    editor.slt_OkButton();
    QCOMPARE(editor.result(), int(QDialog::Accepted));

    QCOMPARE(scalar(QStringLiteral("SELECT Name FROM AppGroups WHERE Id = %1").arg(group)).toString(),
             QStringLiteral("Sales east"));
    // Notepad's old row must be gone and two new ones present, which adding alone would not
    // achieve.
    QCOMPARE(ints(QStringLiteral("SELECT App_Id FROM PhoneRestrictions WHERE Group_Id = %1 ORDER BY App_Id").arg(group)),
             ints(QStringLiteral("SELECT Id FROM Applications WHERE appName IN ('Paging', 'Strandview') ORDER BY Id")));
    // The default group is untouched.
    QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM PhoneRestrictions WHERE Group_Id = 1")).toInt(), 3);
}

void tst_RegistryEditors::deleteGroupLeavesItsRestrictions()
{
    const int group = scalar(QStringLiteral("SELECT Id FROM AppGroups WHERE Name = 'Sales east'")).toInt();
    QSqlRecord record = QSqlDatabase::database(QStringLiteral("local_db")).record(QStringLiteral("AppGroups"));
    record.setValue(0, group);
    record.setValue(1, QStringLiteral("Sales east"));
    QString asked;
    setQuestionAnswerer([&asked](const QString &text) { asked = text; return true; });
    QVERIFY(EditGroupImpl::DeleteRecord(&record));
    QCOMPARE(asked, QStringLiteral("Do you want to delete \"Sales east\" application group"));
    QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM AppGroups WHERE Id = %1").arg(group)).toInt(), 0);
    // The rows for Paging and Strandview outlive their group, just as restriction rows outlive a
    // deleted application.
    QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM PhoneRestrictions WHERE Group_Id = %1").arg(group)).toInt(), 2);
}

void tst_RegistryEditors::repeatedOkWritesOneRegistration()
{
    const int restrictions = scalar(QStringLiteral("SELECT count(*) FROM AppRestriction")).toInt();
    EditAppImpl editor(nullptr, Qt::WindowFlags(), nullptr);
    QTest::keyClicks(editor.lineEdit_1, QStringLiteral("31"));
    editor.lineEdit_2->setText(QStringLiteral("Twice"));
    editor.lineEdit_4->setText(QStringLiteral("A"));
    editor.lineEdit_5->setText(QStringLiteral("B"));
    item(editor.listWidget, QStringLiteral("Grey 298"))->setCheckState(Qt::Checked);
    editor.show();
    // The window has to be on screen before the clicks are queued, so that they meet the button as
    // a user's would.
    QVERIFY(QTest::qWaitForWindowExposed(&editor));

    postClicks(editor.OkButton, 3);
    // Delivers all six events in one go. The first click saves and closes the editor, and the
    // other two must not save again.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(editor.result(), int(QDialog::Accepted));
    QVERIFY(!editor.isVisible());
    // Comparing the whole list with the editor's own row Id shows both that one row exists and
    // that rowId() refers to it.
    QCOMPARE(ints(QStringLiteral("SELECT Id FROM Applications WHERE connectionInfo = 'Twice'")), QList<int>{editor.rowId()});
    // Its own rows, one per model, and no others.
    QCOMPARE(ints(QStringLiteral("SELECT Allowed FROM AppRestriction WHERE App_Id = %1 ORDER BY Model_Id").arg(editor.rowId())),
             QList<int>({0, 1, 0, 0, 0}));
    // One save adds five rows, one per model; three saves would have added fifteen.
    QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM AppRestriction")).toInt(), restrictions + 5);
}

void tst_RegistryEditors::repeatedOkWritesOneGroup()
{
    EditGroupImpl editor(nullptr, Qt::WindowFlags(), nullptr);
    editor.GroupEdit->setText(QStringLiteral("Twice"));
    item(editor.listWidget, QStringLiteral("Notepad"))->setCheckState(Qt::Checked);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));

    postClicks(editor.OkButton, 3);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(editor.result(), int(QDialog::Accepted));
    QCOMPARE(ints(QStringLiteral("SELECT Id FROM AppGroups WHERE Name = 'Twice'")), QList<int>{editor.groupId()});
    // One checked application means one row, so a second save into the same group would show up
    // here as a repeated Id.
    QCOMPARE(ints(QStringLiteral("SELECT App_Id FROM PhoneRestrictions WHERE Group_Id = %1").arg(editor.groupId())),
             ints(QStringLiteral("SELECT Id FROM Applications WHERE appName = 'Notepad'")));
}

void tst_RegistryEditors::failedRestrictionWriteRollsBack_data()
{
    QTest::addColumn<bool>("edit");
    QTest::addColumn<QString>("shown");
    // The two cases fail on different statements, an insert and an update, and so show different
    // texts.
    QTest::newRow("new registration") << false << "Unable to insert data";
    QTest::newRow("edited registration") << true << "Unable to update data";
}

// The third model's restriction row is refused by the database: nothing of
// the save stays, and the editor stays open with the failure's text.
void tst_RegistryEditors::failedRestrictionWriteRollsBack()
{
    QFETCH(bool, edit);
    QFETCH(QString, shown);
    AppSqlModel apps;
    QVERIFY(apps.refresh());
    QSqlRecord record;
    for (int r = 0; r < apps.rowCount(); ++r)
        if (apps.record(r).value(3).toString() == QLatin1String("Notepad"))
            record = apps.record(r);
    const int id = record.value(0).toInt();
    QVERIFY(id > 0);
    const QString name = record.value(3).toString();
    // The flags, the name and both row counts are taken before the attempt, so the checks
    // afterwards do not depend on what earlier tests left behind.
    const QList<int> allowed = ints(QStringLiteral("SELECT Allowed FROM AppRestriction WHERE App_Id = %1 ORDER BY Model_Id").arg(id));
    const int applications = scalar(QStringLiteral("SELECT count(*) FROM Applications")).toInt();
    const int restrictions = scalar(QStringLiteral("SELECT count(*) FROM AppRestriction")).toInt();
    // ABORT undoes only the refused statement and leaves the transaction open. The rows written
    // before model 3 would therefore remain unless the editor rolls back itself. The trigger fires
    // on UPDATE for an edited registration, whose restriction rows exist already, and on INSERT
    // for a new one. Being TEMP, it belongs to the connection and is not stored in the database
    // file.
    QVERIFY(exec(QStringLiteral("CREATE TEMP TRIGGER refuseModel3 BEFORE %1 ON AppRestriction WHEN NEW.Model_Id = 3 "
                                "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                     .arg(edit ? QStringLiteral("UPDATE") : QStringLiteral("INSERT"))));

    EditAppImpl editor(nullptr, Qt::WindowFlags(), edit ? &record : nullptr);
    editor.lineEdit_3->setText(QStringLiteral("Refused"));
    editor.lineEdit_4->setText(QStringLiteral("A"));
    editor.lineEdit_5->setText(QStringLiteral("B"));
    // Checking each model makes the attempt differ from Notepad's stored flags, where model 2 is
    // not allowed, so a partly kept edit could be noticed.
    for (int i = 0; i < editor.listWidget->count(); ++i)
        editor.listWidget->item(i)->setCheckState(Qt::Checked);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    QTest::mouseClick(editor.OkButton, Qt::LeftButton);
    QVERIFY(editor.isVisible());
    QCOMPARE(editor.result(), int(QDialog::Rejected));
    QCOMPARE(editor.Infolabel->text(), shown);
    QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM Applications")).toInt(), applications);
    QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM AppRestriction")).toInt(), restrictions);
    QCOMPARE(scalar(QStringLiteral("SELECT appName FROM Applications WHERE Id = %1").arg(id)).toString(), name);
    QCOMPARE(ints(QStringLiteral("SELECT Allowed FROM AppRestriction WHERE App_Id = %1 ORDER BY Model_Id").arg(id)), allowed);

    QVERIFY(exec(QStringLiteral("DROP TRIGGER refuseModel3")));
    // A second OK on the edited record would really rename Notepad to "Refused" in the shared
    // database.
    if (edit)
        return;
    // Once the database takes the rows, the next OK stores one row with all of them.
    QTest::mouseClick(editor.OkButton, Qt::LeftButton);
    QCOMPARE(editor.result(), int(QDialog::Accepted));
    // A single Id also shows that the refused attempt left no row with this name.
    QCOMPARE(ints(QStringLiteral("SELECT Id FROM Applications WHERE appName = 'Refused'")), QList<int>{editor.rowId()});
    QCOMPARE(ints(QStringLiteral("SELECT Allowed FROM AppRestriction WHERE App_Id = %1").arg(editor.rowId())),
             QList<int>({1, 1, 1, 1, 1}));
}

// No column for the message is needed: editing a group deletes its rows and inserts them anew, so
// both cases fail on an insert with the same text.
void tst_RegistryEditors::failedGroupRestrictionWriteRollsBack_data()
{
    QTest::addColumn<bool>("edit");
    QTest::newRow("new group") << false;
    QTest::newRow("edited group") << true;
}

void tst_RegistryEditors::failedGroupRestrictionWriteRollsBack()
{
    QFETCH(bool, edit);
    const QList<int> defaultApps = ints(QStringLiteral("SELECT App_Id FROM PhoneRestrictions WHERE Group_Id = 1 ORDER BY App_Id"));
    // Guards the edited case: with no rows to begin with, a lost rollback of the deletion would go
    // unnoticed.
    QVERIFY(!defaultApps.isEmpty());
    const int groups = scalar(QStringLiteral("SELECT count(*) FROM AppGroups")).toInt();
    const int restrictions = scalar(QStringLiteral("SELECT count(*) FROM PhoneRestrictions")).toInt();
    // The trigger looks up Strandview's Id by name, so it does not depend on the Ids the script
    // gave out. Rows for other applications are accepted.
    QVERIFY(exec(QStringLiteral("CREATE TEMP TRIGGER refuseStrandview BEFORE INSERT ON PhoneRestrictions "
                                "WHEN NEW.App_Id = (SELECT Id FROM Applications WHERE appName = 'Strandview') "
                                "BEGIN SELECT RAISE(ABORT, 'refused'); END")));

    QSqlRecord record = QSqlDatabase::database(QStringLiteral("local_db")).record(QStringLiteral("AppGroups"));
    record.setValue(0, 1);
    record.setValue(1, QStringLiteral("Default"));
    EditGroupImpl editor(nullptr, Qt::WindowFlags(), edit ? &record : nullptr);
    editor.GroupEdit->setText(QStringLiteral("Refused"));
    // Strandview has to be among the checked applications, or the trigger would not fire. Checking
    // all of them also lets other rows be written in the same save.
    for (int i = 0; i < editor.listWidget->count(); ++i)
        editor.listWidget->item(i)->setCheckState(Qt::Checked);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    QTest::mouseClick(editor.OkButton, Qt::LeftButton);
    QVERIFY(editor.isVisible());
    QCOMPARE(editor.result(), int(QDialog::Rejected));
    QCOMPARE(editor.Infolabel->text(), QStringLiteral("Unable to insert data"));
    QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM AppGroups")).toInt(), groups);
    // In the edited case the save tried to rename this group to "Refused", so the old name shows
    // that the rename was rolled back together with the restriction rows.
    QCOMPARE(scalar(QStringLiteral("SELECT Name FROM AppGroups WHERE Id = 1")).toString(), QStringLiteral("Default"));
    // An edited group keeps the rows its save had already deleted.
    QCOMPARE(ints(QStringLiteral("SELECT App_Id FROM PhoneRestrictions WHERE Group_Id = 1 ORDER BY App_Id")), defaultApps);
    QCOMPARE(scalar(QStringLiteral("SELECT count(*) FROM PhoneRestrictions")).toInt(), restrictions);
}

QTEST_MAIN(tst_RegistryEditors)
#include "tst_registryeditors.moc"
