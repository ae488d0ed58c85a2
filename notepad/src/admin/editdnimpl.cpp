/*
 * Edits the number of one DirNumbers row, or adds a row, using the same form as the contact editor
 * with the name and phone fields hidden. The constructor settles editMode and recordId,
 * slotOkButton passes control to ChangeData, and a failed write keeps the dialog open with the
 * entered text.
 */
#include "editdnimpl.h"

#include "recorddeletion.h"
#include "recordwrite.h"
#include "sqltext.h"

#include <QRegularExpressionValidator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>

EditDnImpl::EditDnImpl(QWidget *parent, Qt::WindowFlags flags, const QSqlRecord *rec)
    : QDialog(parent, flags)
{
    setupUi(this);
    label_2->hide();
    label_3->hide();
    lineEdit_2->hide();
    lineEdit_3->hide();
    lineEdit_1->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9*#,]{1,}$")), this));
    // Without a record recordId stays 0, which has no effect because the INSERT does not bind it.
    if (rec) {
        recordId = rec->value(0).toInt();
        lineEdit_1->setText(rec->value(1).toString());
        Infolabel->setText(QString());
    } else {
        editMode = false;
        setWindowTitle(tr("Add new DN :"));
    }
    connect(OkButton, &QPushButton::clicked, this, &EditDnImpl::slotOkButton);
}

EditDnImpl::~EditDnImpl() = default;

void EditDnImpl::slotOkButton()
{
    if (ChangeData())
        accept();
}

bool EditDnImpl::ChangeData()
{
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("local_db")));
    // Removes the message of an earlier attempt before this one reports its own.
    Infolabel->clear();
    if (editMode) {
        query.prepare(QStringLiteral("UPDATE DirNumbers SET DN = :Dn WHERE Id = :Id "));
        query.bindValue(QStringLiteral(":Id"), recordId);
    } else {
        query.prepare(QStringLiteral("INSERT INTO DirNumbers (DN) VALUES (:Dn) "));
    }
    // The number is text: leading zeros and the characters *, # and , stay.
    query.bindValue(QStringLiteral(":Dn"), textOrNull(lineEdit_1->text()));
    return writeRecord(query, "DirNumbers", editMode, Infolabel);
}

bool EditDnImpl::DeleteRecord(const QSqlRecord *rec)
{
    // Without a record there is no Id to delete by, so nothing is asked.
    if (!rec)
        return false;
    return deleteAfterQuestion(tr("Do you want to delete DN %1").arg(rec->value(1).toString()),
                               QStringLiteral("DELETE FROM DirNumbers WHERE Id = :Id "), rec->value(0).toInt());
}
