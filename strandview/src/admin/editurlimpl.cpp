/*
 * Loads one Urls row into a form, or opens the form with its defaults, and saves it through one
 * set of bound values shared by UPDATE and INSERT. Loading reads columns 0 to 15 by position,
 * skipping 3, while saving uses column names, so a change to the table touches both sides. The Go
 * box depends on the address line box, and slt_stateChanged keeps the two in step during editing.
 * OK runs ChangeData and closes the dialog when the write succeeds.
 */
#include "editurlimpl.h"

#include "recorddeletion.h"
#include "recordwrite.h"
#include "sqltext.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {
// Goes through text, so a number and its padded text read alike: 1 and " 1 " are true, while NULL,
// "2" and "yes" are false.
bool isOne(const QVariant &value)
{
    bool ok = false;
    const int n = value.toString().trimmed().toInt(&ok);
    return ok && n == 1;
}

int flag(const QAbstractButton *box)
{
    return box->isChecked() ? 1 : 0;
}
}

EditUrlImpl::EditUrlImpl(QWidget *parent, Qt::WindowFlags flags, const QSqlRecord *rec)
    : QDialog(parent, flags)
{
    setupUi(this);

    if (!rec) {
        editMode = false;
        setWindowTitle(tr("Add new Url :"));
    } else {
        recordId = rec->value(0).toInt();
        // lineEdit_1 holds the address from column 2 and lineEdit_2 the alias from column 1, the
        // reverse of the table's order.
        lineEdit_1->setText(rec->value(2).toString());
        lineEdit_2->setText(rec->value(1).toString());
        checkBox_3->setChecked(isOne(rec->value(4)));
        // Any value but 1 and 0 keeps the form's Bottom.
        const QString location = rec->value(5).toString().trimmed();
        if (location == QLatin1String("1"))
            radioButton->setChecked(true);
        else if (location == QLatin1String("0"))
            radioButton_2->setChecked(true);
        checkBox->setChecked(isOne(rec->value(6)));
        // stateChanged is not connected yet, so the Go box is disabled here directly.
        if (!checkBox->isChecked())
            checkBox_9->setEnabled(false);
        const struct
        {
            QCheckBox *box;
            int column;
        } elements[] = {{checkBox_4, 7},  {checkBox_5, 8},  {checkBox_6, 9},  {checkBox_7, 10},
                        {checkBox_8, 11}, {checkBox_9, 12}, {checkBox_2, 13}, {checkBox_10, 14}};
        for (const auto &e : elements)
            e.box->setChecked(isOne(rec->value(e.column)));
        // The spin box keeps a stored scale within 10..200.
        spinBox->setValue(rec->value(15).toString().remove(QLatin1Char('%')).trimmed().toInt());
        Infolabel->setText(QString());
    }
    // After the filling: loading a record runs no slot.
    connect(OkButton, &QPushButton::clicked, this, &EditUrlImpl::slotOkButton);
    connect(checkBox, &QCheckBox::stateChanged, this, &EditUrlImpl::slt_stateChanged);
}

EditUrlImpl::~EditUrlImpl() = default;

void EditUrlImpl::slotOkButton()
{
    if (ChangeData())
        accept();
}

void EditUrlImpl::slt_stateChanged(int state)
{
    if (state != 0) {
        checkBox_9->setEnabled(true);
    } else {
        // flag() reads the mark even of a disabled box, so it must be cleared as well: with Go
        // ticked, unticking the address line saves goBtn 0. Ticking the line again enables the box
        // but does not bring the mark back.
        checkBox_9->setChecked(false);
        checkBox_9->setEnabled(false);
    }
}

bool EditUrlImpl::ChangeData()
{
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("local_db")));
    Infolabel->clear();
    // The address is stored as typed: the administrator may give any page.
    const QString address = lineEdit_1->text();

    // Selected is never written: the default URL is marked outside this program.
    if (editMode) {
        query.prepare(QStringLiteral(
            "UPDATE Urls SET Url = :Url, Name = :Name, modifyUrl = :modifyUrl, ToolbarLocation = :ToolbarLocation, "
            "addressLine = :addressLine, homeBtn = :homeBtn, stopBtn = :stopBtn, reloadBtn = :reloadBtn, "
            "backBtn = :backBtn, forwardBtn = :forwardBtn, goBtn = :goBtn, ProgressBar =:ProgressBar, "
            "ZoomFactor = :ZoomFactor, ZoomValue = :ZoomValue WHERE Id = :Id "));
        // :Id exists in this statement alone; the other placeholders have the same names in both,
        // so the bindings below serve either.
        query.bindValue(QStringLiteral(":Id"), recordId);
    } else {
        query.prepare(QStringLiteral(
            "INSERT INTO Urls (Url, Name, modifyUrl, ToolbarLocation, addressLine, homeBtn, stopBtn, reloadBtn, "
            "backBtn, forwardBtn, goBtn, ProgressBar, ZoomFactor, ZoomValue) VALUES (:Url, :Name, :modifyUrl, "
            ":ToolbarLocation, :addressLine, :homeBtn, :stopBtn, :reloadBtn, :backBtn, :forwardBtn, :goBtn, "
            ":ProgressBar, :ZoomFactor, :ZoomValue) "));
    }
    query.bindValue(QStringLiteral(":Url"), textOrNull(address));
    query.bindValue(QStringLiteral(":Name"), textOrNull(lineEdit_2->text()));
    query.bindValue(QStringLiteral(":modifyUrl"), flag(checkBox_3));
    // Any choice but radioButton is written as 0, so a row loaded with NULL here comes back from
    // saving with a definite 0 or 1.
    query.bindValue(QStringLiteral(":ToolbarLocation"), radioButton->isChecked() ? 1 : 0);
    query.bindValue(QStringLiteral(":addressLine"), flag(checkBox));
    query.bindValue(QStringLiteral(":homeBtn"), flag(checkBox_4));
    query.bindValue(QStringLiteral(":stopBtn"), flag(checkBox_5));
    query.bindValue(QStringLiteral(":reloadBtn"), flag(checkBox_6));
    query.bindValue(QStringLiteral(":backBtn"), flag(checkBox_7));
    query.bindValue(QStringLiteral(":forwardBtn"), flag(checkBox_8));
    query.bindValue(QStringLiteral(":goBtn"), flag(checkBox_9));
    query.bindValue(QStringLiteral(":ProgressBar"), flag(checkBox_2));
    query.bindValue(QStringLiteral(":ZoomFactor"), flag(checkBox_10));
    // cleanText omits the box's prefix and suffix, so a scale of 125 is stored as "125"; loading
    // also accepts "125%" by removing the sign.
    query.bindValue(QStringLiteral(":ZoomValue"), spinBox->cleanText());

    return writeRecord(query, "Urls", editMode, Infolabel);
}

bool EditUrlImpl::DeleteRecord(const QSqlRecord *rec)
{
    if (!rec)
        return false;
    return deleteAfterQuestion(tr("Do you want to delete Url for \"%1\"").arg(rec->value(1).toString()),
                               QStringLiteral("DELETE FROM Urls WHERE Id = :Id "), rec->value(0).toInt());
}
