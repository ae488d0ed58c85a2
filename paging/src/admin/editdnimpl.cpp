/*
 * Drives the editor form as the dialog for one directory number. A null rec switches the
 * constructor to adding; otherwise the fields are filled from the record. OK runs ChangeData(),
 * which prepares an UPDATE or an INSERT, and the dialog closes only when the write reports
 * success, so a failed one leaves the input on screen. DeleteRecord() needs no dialog instance.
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
    // PagingWindow's slots catch and trace the thrown QString; the QDialog base frees the widgets
    // made so far.
    if (!Group_rec)
        throw tr("%1(%2) %3: Group_rec is a NULL pointer")
            .arg(QLatin1String(__FILE__), QString::number(__LINE__), QLatin1String("EditDnImpl"));
    groupId = Group_rec->value(0).toInt();

    label_2->hide();
    checkBox_1->hide();
    lineEdit_1->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9*#,]{1,}$")), this));
    lineEdit_2->hide();
    lineEdit_1->setFocus(Qt::OtherFocusReason);
    label_3->setText(tr("&Mode:"));
    comboBox->clear();
    // The entry order is the stored value: ChangeData() writes the index, so entry 0 is Mode 0 and
    // entry 1 is Mode 1.
    comboBox->addItem(tr("Receiver only"));
    comboBox->addItem(tr("Sender and Receiver"));
    label_4->hide();
    comboBox_2->hide();
    groupBox_1->setTitle(tr(" Directory number : "));

    if (rec) {
        recordId = rec->value(0).toInt();
        showLoaded(lineEdit_1, rec->value(2).toString());
        Infolabel->setText(QString());
        // Anything but 1, NULL included, selects receiver only.
        comboBox->setCurrentIndex(rec->value(3).toString() == QLatin1String("1") ? 1 : 0);
    } else {
        // editMode starts true, so only this branch makes ChangeData() insert; recordId then stays
        // 0 and is not used.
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
    Infolabel->clear();
    // A number loaded from the record is written back as it was.
    const QString dn = lineEdit_1->text();
    const int mode = comboBox->currentIndex();
    // Editing never moves the number to another group.
    if (editMode) {
        query.prepare(QStringLiteral("UPDATE DNs SET DN = :Dn, Mode = :Mode WHERE Id = :Id "));
        query.bindValue(QStringLiteral(":Id"), recordId);
    } else {
        query.prepare(QStringLiteral("INSERT INTO DNs (Group_Id, DN, Mode) VALUES (:Group_Id, :Dn, :Mode) "));
        query.bindValue(QStringLiteral(":Group_Id"), groupId);
    }
    // The number is text: leading zeros and the characters *, # and , stay.
    query.bindValue(QStringLiteral(":Dn"), textOrNull(dn));
    query.bindValue(QStringLiteral(":Mode"), mode);

    return writeRecord(query, "DNs", editMode, Infolabel);
}

bool EditDnImpl::DeleteRecord(const QSqlRecord *rec)
{
    if (!rec)
        return false;
    // Columns follow DNs: 2 is the number shown in the question, 0 the Id to delete.
    return deleteAfterQuestion(tr("Do you want to delete DN %1").arg(rec->value(2).toString()),
                               QStringLiteral("DELETE FROM DNs WHERE Id = :Id "), rec->value(0).toInt());
}
