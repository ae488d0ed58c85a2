/*
 * Runs PhoneSqlModel and the EditSetsImpl dialog against a real SQLite database with six phones.
 * init() rebuilds the files and connections before each test function and each data row, so the
 * tests may change or delete phones freely. Each test refreshes a model with a PhoneFilter, acts
 * through the model or the dialog, and then reads the IPSets table directly with column().
 * Confirmation questions go to an answerer the test installs, which cleanup() takes away again.
 */
#include "confirmquestion.h"
#include "database.h"
#include "editsetsimpl.h"
#include "phonesqlmodel.h"
#include "programdir.h"
#include "testdatabases.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

// QTest can keep a PhoneFilter in a data column and fetch it back only if the type is known to
// QVariant.
Q_DECLARE_METATYPE(PhoneFilter)

// The phones list of the "IP Sets" tab: the filter, moving phones between
// groups through the phone group dialog, and deleting them.
class tst_PhonesModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void filter_data();
    void filter();
    void moveFilteredPhonesToAnotherGroup();
    void updateRefusesInvalidGroupsAndCancel();
    void deleteOneOrFiltered();
    void missingModelOpensNoDialog();

private:
    static QStringList listed(const PhoneSqlModel &model);
    static QStringList column(const QString &sql);
    QScopedPointer<QTemporaryDir> m_dir;
};

// A null hwid or ip and a negative group switch their condition off, while group 0 stays a real
// condition. The dn needs its own flag, because a condition that is on with no text has a meaning
// too: phones that reported no number.
static PhoneFilter makeFilter(const QString &hwid, bool dnOn, const QString &dn, const QString &ip, int group)
{
    PhoneFilter f;
    f.hasHwid = !hwid.isNull();
    f.hwid = hwid;
    f.hasDn = dnOn;
    f.dn = dn;
    f.hasIp = !ip.isNull();
    f.ip = ip;
    f.hasGroup = group >= 0;
    f.groupId = group;
    return f;
}

QStringList tst_PhonesModel::listed(const PhoneSqlModel &model)
{
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r)
        out << model.record(r).value(QStringLiteral("hwid")).toString();
    return out;
}

// A failed statement gives an empty list, just as one without rows does. Values come back as text,
// so counts are compared with strings such as "6".
QStringList tst_PhonesModel::column(const QString &sql)
{
    QStringList out;
    QSqlQuery q(QSqlDatabase::database(QStringLiteral("local_db")));
    if (q.exec(sql))
        while (q.next())
            out << q.value(0).toString();
    return out;
}

void tst_PhonesModel::init()
{
    // Replacing the pointer deletes the directory of the previous run together with its databases.
    m_dir.reset(new QTemporaryDir);
    QVERIFY(m_dir->isValid());
    setProgramDir(m_dir->path());
    QVERIFY(TestDatabases::create(m_dir->path(), QStringLiteral("lumeport.db"), QStringLiteral("lumeport.sql")));
    QVERIFY(TestDatabases::create(m_dir->path(), QStringLiteral("sessions.db"), QStringLiteral("sessions.sql")));
    // Sales becomes group 2, after the Default group that the script provides. ORPHAN has no group
    // and NOMODEL has type 9, which makes them the two phones the list leaves out.
    QVERIFY(TestDatabases::exec(m_dir->filePath(QStringLiteral("lumeport.db")), QStringLiteral(
        "INSERT INTO AppGroups (Name) VALUES ('Sales');"
        "INSERT INTO IPSets (hwid, Dn, rType, IPAddr, Group_Id, UpdateTime) VALUES"
        " ('SEP001A', '123', 1, '10.0.0.1', 1, '01.01.2026 10:00:00'),"
        " ('SEP001B', '312', 2, '10.0.0.2', 1, '01.01.2026 10:00:00'),"
        " ('SEP002A', NULL, 1, '192.168.1.5', 2, '01.01.2026 10:00:00'),"
        " ('sep003x', '12', 3, '10.0.1.7', 1, '01.01.2026 10:00:00'),"
        " ('ORPHAN', NULL, 1, '10.9.9.9', NULL, '01.01.2026 10:00:00'),"
        " ('NOMODEL', '5', 9, '10.9.9.8', 1, '01.01.2026 10:00:00');")));
    // Connections of the previous run still point at the deleted files, so their names are freed
    // before new ones are opened. On the first run there is nothing to remove, and the calls do
    // nothing.
    QSqlDatabase::removeDatabase(QStringLiteral("local_db"));
    QSqlDatabase::removeDatabase(QStringLiteral("sessions_db"));
    QVERIFY(create_dbConnection());
}

void tst_PhonesModel::cleanup()
{
    setQuestionAnswerer({});
}

void tst_PhonesModel::filter_data()
{
    QTest::addColumn<PhoneFilter>("filter");
    QTest::addColumn<QStringList>("expected");

    const QString none;
    QTest::newRow("empty: known model and group only")
        << makeFilter(none, false, none, none, -1) << QStringList{"SEP001A", "SEP001B", "SEP002A", "sep003x"};
    QTest::newRow("hwid contains") << makeFilter("001", false, none, none, -1) << QStringList{"SEP001A", "SEP001B"};
    QTest::newRow("hwid any case") << makeFilter("sep00", false, none, none, -1)
                                   << QStringList{"SEP001A", "SEP001B", "SEP002A", "sep003x"};
    QTest::newRow("dn begins with") << makeFilter(none, true, "12", none, -1) << QStringList{"SEP001A", "sep003x"};
    QTest::newRow("dn without text: none reported") << makeFilter(none, true, QString(), none, -1) << QStringList{"SEP002A"};
    QTest::newRow("ip contains") << makeFilter(none, false, none, "10.0.0", -1) << QStringList{"SEP001A", "SEP001B"};
    QTest::newRow("group") << makeFilter(none, false, none, none, 2) << QStringList{"SEP002A"};
    QTest::newRow("group 0") << makeFilter(none, false, none, none, 0) << QStringList{};
    // Four phones have SEP in the hwid in either case; of these only SEP001B, with 312, has a
    // number beginning with 3, and it also meets the ip and group conditions.
    QTest::newRow("all conditions") << makeFilter("SEP", true, "3", "10.", 1) << QStringList{"SEP001B"};
    QTest::newRow("underscore is any one character") << makeFilter("P_02", false, none, none, -1) << QStringList{"SEP002A"};
    QTest::newRow("percent is any run") << makeFilter(none, false, none, "10.%.7", -1) << QStringList{"sep003x"};
    // With a leading percent the prefix match turns into a contains match: 123, 312 and 12 all
    // hold a 2, while the phone without a number stays out.
    QTest::newRow("percent in dn") << makeFilter(none, true, "%2", none, -1) << QStringList{"SEP001A", "SEP001B", "sep003x"};
    QTest::newRow("leading blank kept") << makeFilter(" SEP", false, none, none, -1) << QStringList{};
    QTest::newRow("quote and SQL stay text") << makeFilter("' OR 1=1 --", false, none, none, -1) << QStringList{};
    QTest::newRow("statement in dn stays text")
        << makeFilter(none, true, "1'; DELETE FROM IPSets; --", none, -1) << QStringList{};
}

void tst_PhonesModel::filter()
{
    QFETCH(PhoneFilter, filter);
    PhoneSqlModel model;
    QVERIFY(model.refresh(filter));
    QTEST(listed(model), "expected");
    QCOMPARE(model.columnCount(), 7);
    QCOMPARE(model.headerData(5, Qt::Horizontal).toString(), QStringLiteral("Group"));
    // The count stays at six for every row, including the one whose dn text carries a DELETE
    // statement.
    QCOMPARE(column(QStringLiteral("SELECT count(*) FROM IPSets")), QStringList{"6"});
    if (model.rowCount() > 0) {
        // Column 2 is drawn in blue and column 1 keeps the view's default colour. Both checks need
        // a row, so they are skipped for filters that match nothing.
        QCOMPARE(model.data(model.index(0, 2), Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::blue));
        QVERIFY(!model.data(model.index(0, 1), Qt::ForegroundRole).isValid());
        QVERIFY(!(model.flags(model.index(0, 1)) & Qt::ItemIsEditable));
    }
}

void tst_PhonesModel::moveFilteredPhonesToAnotherGroup()
{
    PhoneSqlModel phones;
    QVERIFY(phones.refresh(makeFilter("001", false, QString(), QString(), -1)));
    QSqlQueryModel groups;
    groups.setQuery(QStringLiteral("SELECT * FROM AppGroups "), QSqlDatabase::database(QStringLiteral("local_db")));
    QCOMPARE(groups.rowCount(), 2);

    EditSetsImpl dialog(nullptr, Qt::WindowFlags(), &phones, &groups);
    QCOMPARE(dialog.IPSetsView->model()->rowCount(), 2);
    QVERIFY(dialog.IPSetsView->isColumnHidden(0));
    QCOMPARE(dialog.GroupsComboBox->currentText(), QStringLiteral("Default"));
    // The combo box follows the rows of the groups model, so index 1 is Sales with Id 2.
    dialog.GroupsComboBox->setCurrentIndex(1);

    int asked = 0;
    // Only the exact wording gets a yes. Any other question would be refused, and the dialog would
    // not end as accepted.
    setQuestionAnswerer([&asked](const QString &text) {
        ++asked;
        return text == QLatin1String("Do you want to update group");
    });
    QTest::mouseClick(dialog.UpdateButton, Qt::LeftButton);
    QCOMPARE(asked, 1);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // SEP002A was in group 2 from the start; the other two were moved. The query after this one
    // uses IS NOT, since a plain inequality is never true for ORPHAN's NULL group.
    QCOMPARE(column(QStringLiteral("SELECT hwid FROM IPSets WHERE Group_Id = 2 ORDER BY hwid")),
             QStringList({"SEP001A", "SEP001B", "SEP002A"}));
    // Phones outside the filter keep their group, listed or not.
    QCOMPARE(column(QStringLiteral("SELECT hwid FROM IPSets WHERE Group_Id IS NOT 2 ORDER BY hwid")),
             QStringList({"NOMODEL", "ORPHAN", "sep003x"}));
}

void tst_PhonesModel::updateRefusesInvalidGroupsAndCancel()
{
    PhoneSqlModel phones;
    QVERIFY(phones.refresh(PhoneFilter()));
    int asked = 0;
    setQuestionAnswerer([&asked](const QString &) { ++asked; return false; });
    // Ids of zero and below are refused before the user is asked, so the counter must still be 0
    // afterwards. A valid group does ask, and the answer no leaves SEP002A alone in group 2.
    QVERIFY(!phones.UpdateGroup(0));
    QVERIFY(!phones.UpdateGroup(-5));
    QCOMPARE(asked, 0);
    QVERIFY(!phones.UpdateGroup(2));
    QCOMPARE(asked, 1);
    QCOMPARE(column(QStringLiteral("SELECT count(*) FROM IPSets WHERE Group_Id = 2")), QStringList{"1"});

    // The stored filter decides, not what is listed: an empty filter reaches
    // the phones that the list cannot show.
    setQuestionAnswerer([](const QString &) { return true; });
    QVERIFY(phones.UpdateGroup(2));
    QCOMPARE(column(QStringLiteral("SELECT count(*) FROM IPSets WHERE Group_Id = 2")), QStringList{"6"});
}

void tst_PhonesModel::deleteOneOrFiltered()
{
    PhoneSqlModel phones;
    QVERIFY(phones.refresh(makeFilter(QString(), false, QString(), "10.0", -1)));
    QCOMPARE(listed(phones), QStringList({"SEP001A", "SEP001B", "sep003x"}));

    QString asked;
    setQuestionAnswerer([&asked](const QString &text) { asked = text; return true; });
    // DelRecord() is static and works from the record alone. Row 1 is SEP001B, and the model is
    // not refreshed afterwards, so it still lists three phones.
    QVERIFY(PhoneSqlModel::DelRecord(phones.record(1)));
    QCOMPARE(asked, QStringLiteral("Do you want to delete \"SEP001B\" IP Set"));
    QCOMPARE(column(QStringLiteral("SELECT count(*) FROM IPSets WHERE hwid = 'SEP001B'")), QStringList{"0"});

    setQuestionAnswerer([](const QString &) { return false; });
    QVERIFY(!phones.DelRecords());
    QCOMPARE(column(QStringLiteral("SELECT count(*) FROM IPSets")), QStringList{"5"});

    setQuestionAnswerer([&asked](const QString &text) { asked = text; return true; });
    // The deletion follows the filter "10.0": SEP001A and sep003x go, SEP001B is gone already, and
    // the three phones with other addresses stay.
    QVERIFY(phones.DelRecords());
    QCOMPARE(asked, QStringLiteral("Do you want to delete all selected records"));
    QCOMPARE(column(QStringLiteral("SELECT hwid FROM IPSets ORDER BY hwid")), QStringList({"NOMODEL", "ORPHAN", "SEP002A"}));
}

void tst_PhonesModel::missingModelOpensNoDialog()
{
    PhoneSqlModel phones;
    bool thrown = false;
    try {
        // Without a groups model the constructor throws the bool false, so no dialog object comes
        // into being. The flag is set from the negated value, and a thrown true would fail the
        // test.
        EditSetsImpl dialog(nullptr, Qt::WindowFlags(), &phones, nullptr);
    } catch (bool b) {
        thrown = !b;
    }
    QVERIFY(thrown);
}

QTEST_MAIN(tst_PhonesModel)
#include "tst_phonesmodel.moc"
