/*
 * Fills a dialog from a contact record, or leaves it empty for a new one, and writes the fields to
 * Contacts. The constructor settles editMode, recordId and dnId; the OK button runs ChangeData,
 * which picks UPDATE or INSERT by editMode, and closes the dialog only when the write succeeded.
 * DeleteRecord is static and needs no dialog.
 */
#include "editcontractimpl.h"

#include "recorddeletion.h"
#include "recordwrite.h"
#include "sqltext.h"

#include <QRegularExpressionValidator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>

EditContractImpl::EditContractImpl(QWidget *parent, Qt::WindowFlags flags, const QSqlRecord *Dn_rec,
                                   const QSqlRecord *rec)
    : QDialog(parent, flags)
{
    setupUi(this);
    if (!Dn_rec)
        throw tr("%1(%2) %3: Dn_rec is a NULL pointer")
            .arg(QLatin1String(__FILE__), QString::number(__LINE__), QLatin1String("EditContractImpl"));
    dnId = Dn_rec->value(0).toInt();
    label_1->hide();
    lineEdit_1->hide();
    // The validators limit what can be typed: here "12*3#" passes, while "+" is refused.
    // setValidator does not take ownership, so the dialog is made their parent.
    lineEdit_3->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9*#,]{1,}$")), this));
    lineEdit_2->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^\"]{1,}$")), this));
    if (rec) {
        // Columns are read by position: 0 Id, 1 Dn_Id, 2 Name, 3 Phone.
        recordId = rec->value(0).toInt();
        lineEdit_2->setText(rec->value(2).toString());
        lineEdit_3->setText(rec->value(3).toString());
        Infolabel->setText(QString());
    } else {
        editMode = false;
        setWindowTitle(tr("Add new Contact :"));
    }
    connect(OkButton, &QPushButton::clicked, this, &EditContractImpl::slotOkButton);
}

EditContractImpl::~EditContractImpl() = default;

void EditContractImpl::slotOkButton()
{
    if (ChangeData())
        accept();
}

bool EditContractImpl::ChangeData()
{
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("local_db")));
    Infolabel->clear();
    if (editMode) {
        query.prepare(QStringLiteral(
            "UPDATE Contacts SET Dn_Id =:Dn_Id, Name = :Name, Phone = :Phone WHERE Id = :Id "));
        query.bindValue(QStringLiteral(":Id"), recordId);
    } else {
        query.prepare(QStringLiteral(
            "INSERT INTO Contacts (Dn_Id, Name, Phone) VALUES (:Dn_Id, :Name, :Phone) "));
    }
    // Bound for both statements: an edited contact is filed under the directory number given to
    // the constructor.
    query.bindValue(QStringLiteral(":Dn_Id"), dnId);
    query.bindValue(QStringLiteral(":Name"), textOrNull(lineEdit_2->text()));
    query.bindValue(QStringLiteral(":Phone"), textOrNull(lineEdit_3->text()));
    return writeRecord(query, "Contacts", editMode, Infolabel);
}

bool EditContractImpl::DeleteRecord(const QSqlRecord *rec)
{
    if (!rec)
        return false;
    // The two-argument arg() replaces both markers in one pass, so a name that contains "%2" is
    // shown as it is.
    return deleteAfterQuestion(tr("Do you want to delete Contact %1 \n phone %2")
                        .arg(rec->value(2).toString(), rec->value(3).toString()),
                               QStringLiteral("DELETE FROM Contacts WHERE Id = :Id "), rec->value(0).toInt());
}
