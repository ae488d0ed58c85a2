/*
 * Edits one row of the DNs table, which holds either a single number or a range with a first and a
 * last number. The group box switches between the two modes, and OK is enabled only while the
 * fields of the current mode are filled. On OK the texts pass numbersRefusal before ChangeData
 * writes them; a refusal or a failed write keeps the dialog open. Deletion takes a record directly
 * and uses none of the dialog's fields.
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

namespace {
// The numbers of a range without leading zeros, compared as whole numbers of
// any length.
int compareNumbers(const QString &a, const QString &b)
{
    // The last digit is kept whatever it is, so 000 becomes 0 and not an empty text.
    const auto stripped = [](const QString &s) {
        int i = 0;
        while (i < s.size() - 1 && s.at(i) == QLatin1Char('0'))
            ++i;
        return s.mid(i);
    };
    const QString x = stripped(a);
    const QString y = stripped(b);
    // Without leading zeros the longer number is the greater: 0100 against 99 is three digits
    // against two and gives 1. Equal lengths compare as text, which for digits is their numeric
    // order.
    if (x.size() != y.size())
        return x.size() < y.size() ? -1 : 1;
    return x.compare(y);
}
}

EditDnImpl::EditDnImpl(QWidget *parent, Qt::WindowFlags flags, const QSqlRecord *Group_rec, const QSqlRecord *rec)
    : QDialog(parent, flags)
{
    setupUi(this);
    if (!Group_rec)
        throw tr("%1(%2) %3: Group_rec is a NULL pointer")
            .arg(QLatin1String(__FILE__), QString::number(__LINE__), QLatin1String("EditDnImpl"));

    const QRegularExpression dialable(QStringLiteral("[0-9*#,]{1,}$"));
    groupId = Group_rec->value(0).toInt();
    for (QLineEdit *edit : {DnEdit, FromEdit, TillEdit})
        edit->setValidator(new QRegularExpressionValidator(dialable, this));

    if (rec) {
        // The record is read by column position: 0 Id, 2 DN, 3 Range, 4 minDN, 5 maxDN. A query
        // with another column order would fill the wrong fields.
        recordId = rec->value(0).toInt();
        if (rec->value(3).toInt() != 0) {
            // setChecked emits no clicked signal, so DnEdit has to be disabled here as slt_clicked
            // would do it.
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
    // No slot ran during the filling, so the button gets its first state here.
    applyOkRule();
}

EditDnImpl::~EditDnImpl() = default;

void EditDnImpl::applyOkRule()
{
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

QString EditDnImpl::numbersRefusal(bool range, const QString &dn, const QString &from, const QString &till)
{
    // The fields' validators limit typing only; text put in otherwise is checked here.
    static const QRegularExpression dialable(QRegularExpression::anchoredPattern(QStringLiteral("[0-9*#,]+")));
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+")));
    // An empty answer means accepted. The mode decides which texts are looked at; those of the
    // other mode are ignored.
    if (!range)
        return dialable.match(dn).hasMatch() ? QString() : tr("A number holds only digits, *, # and ,");
    // A phone's number is compared with the bounds as a number.
    if (!digits.match(from).hasMatch() || !digits.match(till).hasMatch())
        return tr("The bounds of a range must be numbers");
    // Comes after the digits test, because compareNumbers is meaningful for digits only. Equal
    // bounds pass and make a range of one number.
    if (compareNumbers(from, till) > 0)
        return tr("The first number of a range must not be greater than the last");
    return QString();
}

bool EditDnImpl::ChangeData()
{
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("local_db")));
    Infolabel->clear();
    const bool range = groupBox_1->isChecked();
    const QString refused = numbersRefusal(range, DnEdit->text(), FromEdit->text(), TillEdit->text());
    if (!refused.isEmpty()) {
        Infolabel->setText(refused);
        return false;
    }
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
    // The unused fields become NULL, which matches no comparison when a session looks up the home
    // page of its number.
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
    // Column 3 chooses only the wording of the question; the row itself is deleted by its Id.
    const QString question = rec->value(3).toInt() != 0
        ? tr("Do you want to delete Range from %1 till %2").arg(rec->value(4).toString(), rec->value(5).toString())
        : tr("Do you want to delete DN %1").arg(rec->value(2).toString());
    return deleteAfterQuestion(question, QStringLiteral("DELETE FROM DNs WHERE Id = :Id "), rec->value(0).toInt());
}
