/*
 * Edits one row of the Urls table: a home page address, its name, the browser elements shown with
 * it and the page scale. A given record fills the form by column position, and without one the
 * dialog adds a row. On OK, ChangeData checks the address with addressRefusal, then the scale, and
 * only then writes; a refusal is shown in Infolabel and the dialog stays open. The options are
 * stored as 1 or 0, and isOne reads them back with anything but 1 as off.
 */
#include "editurlimpl.h"

#include "recorddeletion.h"
#include "recordwrite.h"
#include "sqltext.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrl>

namespace {
// Longest home page address accepted.
const int MaxAddressLength = 2048;

bool isOne(const QVariant &value)
{
    // Reading through text accepts a number and its written form alike, also with blanks around
    // it. NULL, an empty text or a word such as "true" fails the conversion and counts as off.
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
    // Set before the filling, so the limit holds for a loaded address as well as for typing.
    lineEdit_1->setMaxLength(MaxAddressLength);

    if (!rec) {
        editMode = false;
        setWindowTitle(tr("Add new Url :"));
    } else {
        // Columns are taken by position: 0 Id, 1 Name, 2 Url, 4 modifyUrl, 5 ToolbarLocation, 6
        // addressLine, 7 to 14 the elements below, 15 ZoomValue. Changing the table's column order
        // means changing these numbers too.
        recordId = rec->value(0).toInt();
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
    // From here on the user's change of checkBox also governs checkBox_9, the one stored as goBtn.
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
    // Switching the address line off also clears checkBox_9, so its old tick is not stored as
    // goBtn while the box can no longer be reached.
    if (state != 0) {
        checkBox_9->setEnabled(true);
    } else {
        checkBox_9->setChecked(false);
        checkBox_9->setEnabled(false);
    }
}

QString EditUrlImpl::addressRefusal(const QString &address)
{
    // The checks run from the cheapest to the full parse, and the first that fails gives the text
    // to show; an empty answer means accepted.
    if (address.trimmed().isEmpty())
        return tr("Enter the home page address");
    if (address.size() > MaxAddressLength)
        return tr("The address is longer than %1 characters").arg(MaxAddressLength);
    // Blanks are refused, not trimmed, even at the ends. The format category catches characters
    // that cannot be seen in the field, such as a zero-width joiner.
    for (const QChar c : address) {
        if (c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            return tr("The address must not contain blanks or control characters");
    }
    // The browser goes to an address without a scheme over http.
    static const QRegularExpression schemed(QStringLiteral("^[a-zA-Z][a-zA-Z0-9+.-]*:"));
    const bool hasScheme = schemed.match(address).hasMatch();
    // Strict parsing refuses malformed text where the tolerant mode would repair it, so what is
    // stored is what was checked.
    const QUrl url(hasScheme ? address : QStringLiteral("http://") + address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // No script or data addresses: a home page is a place to go to.
    static const QStringList withHost{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("ftp")};
    static const QStringList withPath{QStringLiteral("file"), QStringLiteral("about")};
    if (!withHost.contains(scheme) && !withPath.contains(scheme))
        return tr("Only http, https, ftp, file and about addresses can be home pages");
    if (!url.isValid() || (withHost.contains(scheme) ? url.host().isEmpty() : url.path().isEmpty()))
        return tr("Invalid home page address");
    return QString();
}

bool EditUrlImpl::ChangeData()
{
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("local_db")));
    Infolabel->clear();
    const QString address = lineEdit_1->text();
    QString refused = addressRefusal(address);
    // cleanText leaves out the spin box's prefix and suffix. Text that is no number gives 0 and is
    // caught by the range test below.
    const int zoom = spinBox->cleanText().toInt();
    if (refused.isEmpty() && (zoom < 10 || zoom > 200))
        refused = tr("The page scale must be from 10 to 200 %");
    if (!refused.isEmpty()) {
        Infolabel->setText(refused);
        return false;
    }

    // Selected is never written: the default URL is marked outside this program.
    if (editMode) {
        query.prepare(QStringLiteral(
            "UPDATE Urls SET Url = :Url, Name = :Name, modifyUrl = :modifyUrl, ToolbarLocation = :ToolbarLocation, "
            "addressLine = :addressLine, homeBtn = :homeBtn, stopBtn = :stopBtn, reloadBtn = :reloadBtn, "
            "backBtn = :backBtn, forwardBtn = :forwardBtn, goBtn = :goBtn, ProgressBar =:ProgressBar, "
            "ZoomFactor = :ZoomFactor, ZoomValue = :ZoomValue WHERE Id = :Id "));
        // Only the UPDATE has an :Id placeholder; the values bound after this branch have the same
        // names in both statements.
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
    // Stored as bare digits, for example "150", without a percent sign.
    query.bindValue(QStringLiteral(":ZoomValue"), QString::number(zoom));

    return writeRecord(query, "Urls", editMode, Infolabel);
}

bool EditUrlImpl::DeleteRecord(const QSqlRecord *rec)
{
    if (!rec)
        return false;
    // The name in column 1 is only for the question; the row is found by its Id.
    return deleteAfterQuestion(tr("Do you want to delete Url for \"%1\"").arg(rec->value(1).toString()),
                               QStringLiteral("DELETE FROM Urls WHERE Id = :Id "), rec->value(0).toInt());
}
