/*
 * Fills a dialog from one DNs row, or leaves it blank for a new one, then writes the entry back;
 * it also deletes a row. The group box picks the mode: checked means a range with From and Till,
 * unchecked a single number. Edits and mode clicks lead to applyOkRule, which enables OK once the
 * fields of that mode are filled. OK runs ChangeData, and the dialog closes when the write
 * succeeds. Loading reads columns by position, so the record must keep the table's order.
 */
#include "editdnimpl.h"

#include "recorddeletion.h"
#include "recordwrite.h"
#include "sqltext.h"

#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>

EditDnImpl::EditDnImpl(QWidget *parent, Qt::WindowFlags flags, const QSqlRecord *Group_rec, const QSqlRecord *rec)
    : QDialog(parent, flags)
{
    setupUi(this);
    // Column 0 of this record becomes the Group_Id of a new number, so there is no editor without
    // a URL; the window's slots catch the thrown QString.
    if (!Group_rec)
        throw tr("%1(%2) %3: Group_rec is a NULL pointer")
            .arg(QLatin1String(__FILE__), QString::number(__LINE__), QLatin1String("EditDnImpl"));

    const QRegularExpression dialable(QStringLiteral("[0-9*#,]{1,}$"));
    groupId = Group_rec->value(0).toInt();
    for (QLineEdit *edit : {DnEdit, FromEdit, TillEdit})
        edit->setValidator(new QRegularExpressionValidator(dialable, this));

    if (rec) {
        recordId = rec->value(0).toInt();
        // setChecked does not emit clicked, so slt_clicked would not run here even if connected;
        // the single-number field is disabled by hand.
        if (rec->value(3).toInt() != 0) {
            groupBox_1->setChecked(true);
            DnEdit->setEnabled(false);
            FromEdit->setFocus(Qt::OtherFocusReason);
        }
        DnEdit->setText(rec->value(2).toString());
        FromEdit->setText(rec->value(4).toString());
        TillEdit->setText(rec->value(5).toString());
        Infolabel->setText(QString());
    } else {
        editMode = false;
        setWindowTitle(tr("Add new DN :"));
        DnEdit->setFocus(Qt::OtherFocusReason);
    }
    // After the filling: loading a record runs no slot.
    connect(OkButton, &QPushButton::clicked, this, &EditDnImpl::slotOkButton);
    connect(groupBox_1, &QGroupBox::clicked, this, &EditDnImpl::slt_clicked);
    for (QLineEdit *edit : {DnEdit, FromEdit, TillEdit})
        connect(edit, &QLineEdit::textChanged, this, &EditDnImpl::slt_textChanged);
    // The text changes made while filling reached no slot, so the first state of OK is worked out
    // here.
    applyOkRule();
}

EditDnImpl::~EditDnImpl() = default;

void EditDnImpl::applyOkRule()
{
    // Looks at the fields of the chosen mode alone: after a switch to range, a number left in
    // DnEdit does not enable OK.
    if (groupBox_1->isChecked())
        OkButton->setEnabled(!FromEdit->text().isEmpty() && !TillEdit->text().isEmpty());
    else
        OkButton->setEnabled(!DnEdit->text().isEmpty());
}

void EditDnImpl::slotOkButton()
{
    if (ChangeData())
        accept();
}

void EditDnImpl::slt_clicked(bool checked)
{
    DnEdit->setEnabled(!checked);
    applyOkRule();
}

void EditDnImpl::slt_textChanged(const QString &)
{
    applyOkRule();
}

bool EditDnImpl::ChangeData()
{
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("local_db")));
    Infolabel->clear();
    // The texts are stored as typed; their readers compare them as numbers.
    const bool range = groupBox_1->isChecked();
    // Editing never moves the row to another URL.
    if (editMode) {
        query.prepare(QStringLiteral(
            "UPDATE DNs SET DN = :Dn, Range = :Range, minDN = :minDN, maxDN =:maxDN WHERE Id = :Id "));
        query.bindValue(QStringLiteral(":Id"), recordId);
    } else {
        query.prepare(QStringLiteral(
            "INSERT INTO DNs (Group_Id, DN, Range, minDN, maxDN) VALUES (:Group_Id, :Dn, :Range, :minDN, :maxDN) "));
        query.bindValue(QStringLiteral(":Group_Id"), groupId);
    }
    // Text as typed: leading zeros stay. The fields of the other mode are not stored.
    const QVariant null(QVariant::String);
    // The Range flag and the NULLs keep the modes apart: 0100 typed as a single number gives DN
    // "0100", Range 0 and NULL bounds, while 100 to 199 gives DN NULL, Range 1, minDN "100" and
    // maxDN "199".
    query.bindValue(QStringLiteral(":Dn"), range ? null : textOrNull(DnEdit->text()));
    query.bindValue(QStringLiteral(":Range"), range ? 1 : 0);
    query.bindValue(QStringLiteral(":minDN"), range ? textOrNull(FromEdit->text()) : null);
    query.bindValue(QStringLiteral(":maxDN"), range ? textOrNull(TillEdit->text()) : null);

    return writeRecord(query, "DNs", editMode, Infolabel);
}

bool EditDnImpl::DeleteRecord(const QSqlRecord *rec)
{
    if (!rec)
        return false;
    const QString question = rec->value(3).toInt() != 0
        ? tr("Do you want to delete Range from %1 till %2").arg(rec->value(4).toString(), rec->value(5).toString())
        : tr("Do you want to delete DN %1").arg(rec->value(2).toString());
    return deleteAfterQuestion(question, QStringLiteral("DELETE FROM DNs WHERE Id = :Id "), rec->value(0).toInt());
}
