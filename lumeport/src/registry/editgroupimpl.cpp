/*
 * Fills a checklist with the names in Applications, ticks those linked to the edited group, and on
 * OK stores the group name and the ticked links. A press goes from slt_OkButton through saveOnce
 * to ChangeAppData, which passes the prepared AppGroups statement and ChangeRestData to
 * writeRegistryRecord. That function holds dbMutex and a transaction while both run, and sets
 * m_GroupId from a new group's insert between them. ChangeRestData relies on that order and takes
 * no lock itself.
 */
#include "editgroupimpl.h"

#include "database.h"
#include "registryrow.h"
#include "sqlerrortext.h"
#include "trace.h"

#include <QApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>

namespace {
// List items and applications are matched by this text, so the constructor and ChangeRestData must
// both build it here: "Mail" becomes "   Mail".
QString itemText(const QString &name)
{
    return QStringLiteral("   ") + name;
}
} // namespace

EditGroupImpl::EditGroupImpl(QWidget *parent, Qt::WindowFlags flags, const QSqlRecord *record)
    : QDialog(parent, flags)
{
    const QSqlDatabase db = QSqlDatabase::database(QStringLiteral("local_db"));
    QSqlQuery apps(db);
    setupUi(this);

    if (record) {
        m_EditMode = 1;
        bool ok = false;
        // Column 0 holds the key. A value that is not a number, or is below 1, ends construction
        // before a query runs.
        m_GroupId = record->value(0).toInt(&ok);
        if (!ok || m_GroupId < 1) {
            TRACE(1, "") << "\"AppGroups\" table contains incorrect data";
            throw false;
        }
    } else {
        m_EditMode = 0;
        setWindowTitle(tr("Create a new group :"));
    }

    {
        QMutexLocker lock(&dbMutex);
        if (!apps.exec(QStringLiteral("SELECT appName FROM Applications ORDER BY AppId "))) {
            TRACE_W(1, "") << sqlErrorText(apps.lastError());
            throw false;
        }
        QStringList permitted;
        if (m_EditMode) {
            QSqlQuery query(db);
            query.prepare(QStringLiteral("SELECT A.appName FROM Applications A JOIN PhoneRestrictions P "
                                         "ON (A.Id = P.App_Id) WHERE Group_Id = :Group_Id"));
            query.bindValue(QStringLiteral(":Group_Id"), m_GroupId);
            if (query.exec())
                while (query.next())
                    permitted << query.value(0).toString();
        }
        while (apps.next()) {
            auto *item = new QListWidgetItem(itemText(apps.value(0).toString()), listWidget);
            item->setCheckState(Qt::Unchecked);
            for (const QString &name : qAsConst(permitted)) {
                if (item->text() == itemText(name)) {
                    item->setCheckState(Qt::Checked);
                    break;
                }
            }
        }
    }

    if (m_EditMode) {
        Infolabel->clear();
        GroupEdit->setText(record->value(1).toString());
        OkButton->setEnabled(!GroupEdit->text().isEmpty());
    }
    // Connected after the list and the name are filled, so the ticking and setText above do not
    // run applyOkRule.
    connect(OkButton, &QPushButton::clicked, this, &EditGroupImpl::slt_OkButton);
    connect(GroupEdit, &QLineEdit::textChanged, this, &EditGroupImpl::slt_textChanged);
    connect(listWidget, &QListWidget::itemChanged, this, &EditGroupImpl::slt_itemChanged);
}

EditGroupImpl::~EditGroupImpl() = default;

// OK needs a name and at least one ticked application. The loop stops at the first tick, and an
// empty list leaves anyChecked false; a name with 0 of 5 items ticked keeps the button disabled.
void EditGroupImpl::applyOkRule()
{
    bool anyChecked = false;
    for (int i = 0; i < listWidget->count() && !anyChecked; ++i)
        anyChecked = listWidget->item(i)->checkState() == Qt::Checked;
    OkButton->setEnabled(!GroupEdit->text().isEmpty() && anyChecked);
}

void EditGroupImpl::slt_textChanged(const QString &)
{
    applyOkRule();
}

void EditGroupImpl::slt_itemChanged(QListWidgetItem *)
{
    applyOkRule();
}

void EditGroupImpl::slt_OkButton()
{
    saveOnce(this, m_Saving, [this] { return ChangeAppData(); });
}

bool EditGroupImpl::ChangeAppData()
{
    Infolabel->clear();
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("local_db")));
    if (m_EditMode) {
        query.prepare(QStringLiteral("UPDATE AppGroups SET Name=:Name WHERE Id=:Id"));
        query.bindValue(QStringLiteral(":Id"), m_GroupId);
    } else {
        query.prepare(QStringLiteral("INSERT INTO AppGroups (Name) VALUES (:Name) "));
    }
    const QString name = GroupEdit->text();
    // An empty name is bound as SQL NULL, not as an empty text.
    query.bindValue(QStringLiteral(":Name"), name.isEmpty() ? QVariant(QVariant::String) : QVariant(name));
    // The group and its PhoneRestrictions rows are stored together or not at
    // all; a new group's key is the one its own insert produced.
    return writeRegistryRecord(query, "AppGroups", m_EditMode, Infolabel, m_GroupId, [this] { return ChangeRestData(); });
}

// Replaces the links instead of comparing them: with applications 3 and 5 stored and 5 and 7
// ticked, both old rows are deleted, then 5 and 7 are inserted. Returning false makes
// writeRegistryRecord roll back, which also restores the deleted rows.
bool EditGroupImpl::ChangeRestData()
{
    const QSqlDatabase db = QSqlDatabase::database(QStringLiteral("local_db"));
    QSqlQuery query(db);
    if (m_EditMode) {
        query.prepare(QStringLiteral("DELETE FROM PhoneRestrictions WHERE (Group_Id =  :Group_Id) "));
        query.bindValue(QStringLiteral(":Group_Id"), m_GroupId);
        if (!query.exec()) {
            TRACE_W(1, "") << sqlErrorText(query.lastError(), true);
            TRACE(1, "") << "Unable to delete data from table \"PhoneRestrictions\"";
            return false;
        }
    } else {
        // A new group has no old links to delete, but its insert must have given a key for the
        // links to refer to.
        if (m_GroupId <= 0) {
            TRACE(1, "") << "m_GroupId is 0";
            return false;
        }
    }
    QSqlQuery apps(db);
    // The list items carry no key, so the applications are read again for their Id.
    if (!apps.exec(QStringLiteral("SELECT Id, appName FROM Applications "))) {
        TRACE_W(1, "") << sqlErrorText(apps.lastError(), true);
        return false;
    }
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO PhoneRestrictions(Group_Id, App_Id) VALUES (:Group_Id, :App_Id) "));
    while (apps.next()) {
        const QList<QListWidgetItem *> found =
            listWidget->findItems(itemText(apps.value(1).toString()), Qt::MatchFixedString);
        // An application added under a new name after the dialog opened has no item, which fails
        // the whole save. One removed since then is not met, as the loop follows the table and not
        // the list.
        if (found.isEmpty()) {
            TRACE(1, "") << "pListWidgetItem is NULL";
            return false;
        }
        // A missing row is what marks an application as not permitted, so unticked ones write
        // nothing.
        if (found.first()->checkState() != Qt::Checked)
            continue;
        insert.bindValue(QStringLiteral(":Group_Id"), m_GroupId);
        insert.bindValue(QStringLiteral(":App_Id"), apps.value(0).toInt());
        if (!insert.exec()) {
            TRACE_W(1, "") << sqlErrorText(insert.lastError(), true);
            Infolabel->setText(tr("Unable to insert data"));
            return false;
        }
    }
    return true;
}

// Column 1 supplies the name for the question and column 0 the key. The placeholder must be called
// :Id, the name deleteRegistryRow binds.
bool EditGroupImpl::DeleteRecord(const QSqlRecord *record)
{
    if (!record)
        return false;
    return deleteRegistryRow(tr("Do you want to delete \"%1\" application group").arg(record->value(1).toString()),
                             QStringLiteral("DELETE FROM AppGroups WHERE Id = :Id "), record->value(0).toInt());
}
