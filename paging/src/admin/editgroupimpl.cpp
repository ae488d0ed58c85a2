/*
 * Drives the editor form for one paging group and writes it to Groups. The constructor offers this
 * host's addresses and, when editing, loads the record by column position. OK runs ChangeData(),
 * which first asks refusal() about the port and writes only when there is no objection; the dialog
 * stays open after a refusal or a failed write. Codec numbers become list positions on loading and
 * are turned back on saving, so the two codec functions must stay in step.
 */
#include "editgroupimpl.h"

#include "recorddeletion.h"
#include "recordwrite.h"
#include "sqltext.h"

#include <QNetworkInterface>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {
const char *const NoAddress = "0.0.0.0";

// RTP payload types of the codec list's entries.
int codecOfIndex(int index)
{
    switch (index) {
    case 1:
        return 4;
    case 2:
        return 18;
    default:
        return 0;
    }
}

// The inverse of codecOfIndex(): 18 loads as entry 2 and saves as 18 again. A number outside the
// list, such as 8, loads as entry 0, which saves as 0.
int indexOfCodec(int codec)
{
    switch (codec) {
    case 4:
        return 1;
    case 18:
        return 2;
    default:
        return 0;
    }
}
}

QStringList EditGroupImpl::interfaceAddresses(const QList<QHostAddress> &all)
{
    // Testing the shape is enough, because the text comes from a QHostAddress and not from a user;
    // IPv6 text has colons and fails. Being static, the pattern is built once.
    static const QRegularExpression dotted(
        QRegularExpression::anchoredPattern(QStringLiteral("([0-9]{1,3}\\.){3}[0-9]{1,3}")));
    QStringList list;
    for (const QHostAddress &address : all) {
        const QString text = address.toString();
        if (text == QLatin1String("127.0.0.1") || !dotted.match(text).hasMatch())
            continue;
        list << text;
    }
    return list;
}

EditGroupImpl::EditGroupImpl(QWidget *parent, Qt::WindowFlags flags, const QSqlRecord *rec)
    : QDialog(parent, flags)
{
    setupUi(this);
    comboBox_2->addItems(interfaceAddresses(QNetworkInterface::allAddresses()));

    label_1->setText(tr("Po&rt"));
    // This lets *, # and commas through as well; refusal() applies the stricter port rule on OK.
    lineEdit_1->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9*#,]{1,}$")), this));
    lineEdit_1->setMaxLength(10);
    lineEdit_1->setFocus(Qt::OtherFocusReason);
    groupBox_1->setTitle(tr(" Group : "));
    lineEdit_2->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^\"]{1,}$")), this));

    if (rec) {
        // The column positions used here follow the SELECT in GroupsModel::refresh(); a change of
        // its order must be repeated here.
        recordId = rec->value(0).toInt();
        showLoaded(lineEdit_1, rec->value(6).toString());
        showLoaded(lineEdit_2, rec->value(1).toString());
        comboBox->setCurrentIndex(indexOfCodec(rec->value(2).toInt()));
        // A stored address this host does not have (any more) is offered
        // too: saving keeps it unless another one is picked.
        const QString address = rec->value(5).toString();
        int found = comboBox_2->findText(address, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (found < 0 && !address.trimmed().isEmpty()) {
            comboBox_2->addItem(address);
            // The new entry is the last one: added to a list of three it makes count() 4, so its
            // index is 3.
            found = comboBox_2->count() - 1;
        }
        // A blank stored address was not added, so it falls back to the first entry.
        comboBox_2->setCurrentIndex(found < 0 ? 0 : found);
        checkBox_1->setChecked(rec->value(3).toString() == QLatin1String("T"));
        Infolabel->setText(QString());
    } else {
        editMode = false;
        setWindowTitle(tr("Add a new group :"));
    }
    connect(OkButton, &QPushButton::clicked, this, &EditGroupImpl::slotOkButton);
}

EditGroupImpl::~EditGroupImpl() = default;

void EditGroupImpl::slotOkButton()
{
    if (ChangeData())
        accept();
}

QString EditGroupImpl::refusal() const
{
    // The relay binds the port as a number: one it cannot bind is refused,
    // an empty one is stored as NULL.
    const QString port = lineEdit_1->text();
    if (port.isEmpty())
        return QString();
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[0-9]+")));
    bool ok = false;
    const int number = port.toInt(&ok);
    // 65535 passes and 70000 is out of range; 9999999999 overflows int, so ok is false; text with
    // a comma, such as 50,60, fails the digit pattern.
    if (!digits.match(port).hasMatch() || !ok || number < 1 || number > 65535)
        return tr("The port must be a number from 1 to 65535");
    return QString();
}

bool EditGroupImpl::ChangeData()
{
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("local_db")));
    Infolabel->clear();
    const QString refused = refusal();
    if (!refused.isEmpty()) {
        Infolabel->setText(refused);
        return false;
    }
    // Def_Group is never written: a new group takes the column's default and
    // an edit keeps the mark it had.
    if (editMode) {
        query.prepare(QStringLiteral("UPDATE Groups SET Name = :Name, Priority = :Priority, Port = :Port, "
                                     "Codec = :Codec, IPAddress = :IPAddress WHERE Id = :Id "));
        query.bindValue(QStringLiteral(":Id"), recordId);
    } else {
        query.prepare(QStringLiteral("INSERT INTO Groups (Name, Priority, Port, Codec, IPAddress) "
                                     "VALUES (:Name, :Priority, :Port, :Codec, :IPAddress) "));
    }
    query.bindValue(QStringLiteral(":Name"), textOrNull(lineEdit_2->text()));
    query.bindValue(QStringLiteral(":Priority"), checkBox_1->isChecked() ? QStringLiteral("T") : QStringLiteral("F"));
    query.bindValue(QStringLiteral(":Port"), textOrNull(lineEdit_1->text()));
    query.bindValue(QStringLiteral(":Codec"), codecOfIndex(comboBox->currentIndex()));
    const QString address = comboBox_2->currentText().trimmed();
    // A blank choice is stored as NoAddress, so this form never writes an empty address.
    query.bindValue(QStringLiteral(":IPAddress"), address.isEmpty() ? QString::fromLatin1(NoAddress) : address);

    return writeRecord(query, "Groups", editMode, Infolabel);
}

bool EditGroupImpl::DeleteRecord(const QSqlRecord *rec)
{
    if (!rec)
        return false;
    return deleteAfterQuestion(tr("Do you want to delete %1 \n").arg(rec->value(1).toString()),
                               QStringLiteral("DELETE FROM Groups WHERE Id = :Id "), rec->value(0).toInt());
}
