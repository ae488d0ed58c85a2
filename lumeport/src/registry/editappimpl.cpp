/*
 * A dialog that registers an application or edits one, together with the list of phone models
 * allowed to run it. The constructor fills the fields from a record or leaves them blank, and
 * m_EditMode decides from then on between UPDATE and INSERT. OK leads through slt_OkButton() to
 * ChangeAppData(), which prepares the application's row and hands ChangeRestData() on to write one
 * restriction for each model. A chosen icon is only previewed at first; its bytes are read from
 * the path in lineEdit_6 at saving.
 */
#include "editappimpl.h"

#include "criticalbox.h"
#include "database.h"
#include "registryrow.h"
#include "sqlerrortext.h"
#include "trace.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QPixmap>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {
// The folder in which the icon chooser opens; shared by every editor of the run.
QString lastIconDir;

// Icon files are small pictures; anything larger is refused rather than stored.
constexpr qint64 MaxIconBytes = 1024 * 1024;

// An empty field is stored as NULL rather than as an empty string.
QVariant textOrNull(const QString &text)
{
    return text.isEmpty() ? QVariant(QVariant::String) : QVariant(text);
}

// ChangeRestData() finds a model's item by this full text, so filling the list and searching it
// must both go through here.
QString itemText(const QString &model)
{
    return QStringLiteral("   ") + model;
}
} // namespace

// Throws false when the record's ids are not positive or a query fails, so whoever creates the
// editor must be ready to catch a bool. With a record it edits that row, without one it registers
// a new application.
EditAppImpl::EditAppImpl(QWidget *parent, Qt::WindowFlags flags, const QSqlRecord *record)
    : QDialog(parent, flags)
{
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("local_db")));
    setupUi(this);

    if (record) {
        m_EditMode = 1;
        // Fields are read by position, in the column order that AppSqlModel shows: 0 is the row's
        // key, 1 the AppId, 8 the icon.
        m_RowId = record->value(0).toInt();
        m_RecordAppId = record->value(1).toInt();
        if (m_RowId <= 0 || m_RecordAppId <= 0) {
            TRACE(1, "") << "\"Applications\" table contains incorrect data";
            throw false;
        }
        {
            // Held while the rows are read as well as for exec(), since other threads use the same
            // connection.
            QMutexLocker lock(&dbMutex);
            query.prepare(QStringLiteral("SELECT M.Model, A.Allowed FROM Models M JOIN AppRestriction A "
                                         "ON (M.Id = A.Model_Id) WHERE A.App_Id = :App_Id "));
            query.bindValue(QStringLiteral(":App_Id"), m_RowId);
            if (!query.exec()) {
                TRACE_W(1, "") << sqlErrorText(query.lastError());
                throw false;
            }
            while (query.next()) {
                auto *item = new QListWidgetItem(itemText(query.value(0).toString()), listWidget);
                item->setCheckState(query.value(1).toInt() == 1 ? Qt::Checked : Qt::Unchecked);
            }
        }
        // The bytes are kept because an update writes the icon column every time; without them,
        // saving with no new file would erase the icon.
        m_IconData = record->value(8).toByteArray();
        showIcon(m_IconData, true);
        lineEdit_1->setText(record->value(1).toString());
        lineEdit_2->setText(record->value(2).toString());
        lineEdit_3->setText(record->value(3).toString());
        lineEdit_4->setText(record->value(4).toString());
        lineEdit_5->setText(record->value(5).toString());
        checkBox_1->setChecked(record->value(6).toInt() == 1);
        checkBox_2->setChecked(record->value(7).toInt() == 1);
    } else {
        m_EditMode = 0;
        setWindowTitle(tr("Register a new application :"));
        QMutexLocker lock(&dbMutex);
        if (!query.exec(QStringLiteral("SELECT Model FROM Models"))) {
            TRACE_W(1, "") << sqlErrorText(query.lastError());
            throw false;
        }
        while (query.next()) {
            auto *item = new QListWidgetItem(itemText(query.value(0).toString()), listWidget);
            // A new application starts out allowed on no model.
            item->setCheckState(Qt::Unchecked);
        }
    }
    connect(pushButton_1, &QPushButton::clicked, this, &EditAppImpl::slt_OpenFile);
    connect(OkButton, &QPushButton::clicked, this, &EditAppImpl::slt_OkButton);
}

EditAppImpl::~EditAppImpl() = default;

// Bytes that are no picture clear the preview and read "0 x 0".
void EditAppImpl::showIcon(const QByteArray &bytes, bool withPrefix)
{
    QPixmap pixmap;
    pixmap.loadFromData(bytes);
    Imagelabel->setPixmap(pixmap);
    const QString size = QStringLiteral("%1 x %2").arg(pixmap.width()).arg(pixmap.height());
    Infolabel->setText(withPrefix ? tr("Icon: %1").arg(size) : size);
}

void EditAppImpl::slt_OpenFile()
{
    // Settled on first use: the ico folder beside the program if it exists, else the program's own
    // folder. setIconFile() later moves it to wherever the last icon came from.
    if (lastIconDir.isEmpty()) {
        const QString ico = QCoreApplication::applicationDirPath() + QStringLiteral("/ico/");
        lastIconDir = QDir(ico).exists() ? ico : QCoreApplication::applicationDirPath();
    }
    if (isHeadless())
        return;
    const QString fileName =
        QFileDialog::getOpenFileName(this, tr("Open icon file :"), lastIconDir, tr("Images (*.png )"));
    if (!fileName.isEmpty())
        setIconFile(fileName);
}

void EditAppImpl::setIconFile(const QString &fileName)
{
    QPixmap pixmap(fileName);
    lastIconDir = QFileInfo(fileName).absolutePath();
    Imagelabel->setPixmap(pixmap);
    // Matters to a new registration only: without it, ChangeAppData() ignores the path field.
    m_IconChosen = true;
    lineEdit_6->setText(fileName);
    Infolabel->setText(QStringLiteral("%1 x %2").arg(pixmap.width()).arg(pixmap.height()));
}

void EditAppImpl::slt_OkButton()
{
    saveOnce(this, m_Saving, [this] {
        // Both softkey labels are required and checked before any database work; the other text
        // fields may stay empty.
        if (lineEdit_4->text().isEmpty() || lineEdit_5->text().isEmpty()) {
            Infolabel->setText(tr("You should fill LeftSoftkey and RightSoftkey fields"));
            return false;
        }
        return ChangeAppData();
    });
}

bool EditAppImpl::ChangeAppData()
{
    // Clears the message of an earlier attempt, so that what is shown afterwards belongs to this
    // one.
    Infolabel->clear();
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("local_db")));
    // Both statements use the same placeholder names, so the bindings below serve either. The
    // update finds its row by Id, which lets the user change the AppId itself.
    if (m_EditMode) {
        query.prepare(QStringLiteral(
            "UPDATE Applications SET AppId=:AppId, connectionInfo=:connectionInfo, appName=:appName, "
            "LeftSoftkey=:LeftSoftkey,RightSoftkey=:RightSoftkey, StickyApp=:StickyApp, DefaultApp=:DefaultApp,"
            "Img=:Img WHERE Id=:Id"));
        query.bindValue(QStringLiteral(":Id"), m_RowId);
    } else {
        query.prepare(QStringLiteral(
            "INSERT INTO Applications (AppId, connectionInfo, appName, LeftSoftkey, RightSoftkey, StickyApp, "
            "DefaultApp,Img) VALUES (:AppId, :connectionInfo, :appName, :LeftSoftkey, :RightSoftkey, :StickyApp, "
            ":DefaultApp,:Img) "));
    }
    query.bindValue(QStringLiteral(":AppId"), textOrNull(lineEdit_1->text()));
    query.bindValue(QStringLiteral(":connectionInfo"), textOrNull(lineEdit_2->text()));
    query.bindValue(QStringLiteral(":appName"), textOrNull(lineEdit_3->text()));
    query.bindValue(QStringLiteral(":LeftSoftkey"), textOrNull(lineEdit_4->text()));
    query.bindValue(QStringLiteral(":RightSoftkey"), textOrNull(lineEdit_5->text()));
    query.bindValue(QStringLiteral(":StickyApp"), checkBox_1->isChecked() ? 1 : 0);
    query.bindValue(QStringLiteral(":DefaultApp"), checkBox_2->isChecked() ? 1 : 0);

    QByteArray icon;
    // A new registration stores an icon only once a file was chosen; a path
    // typed by hand is then read again at saving, as in edit mode.
    if (m_EditMode || m_IconChosen) {
        // The stored bytes are the starting point: in edit mode a blank path, or a file that
        // cannot be opened, keeps the old icon.
        icon = m_IconData;
        QFile file(lineEdit_6->text());
        if (!lineEdit_6->text().isEmpty() && file.open(QIODevice::ReadOnly)) {
            // Checked before readAll(), so an oversized file is not read into the record. Exactly
            // 1048576 bytes still pass.
            if (file.size() > MaxIconBytes) {
                Infolabel->setText(tr("The icon file is too large"));
                TRACE_W(1, "") << "Icon file larger than" << int(MaxIconBytes) << "bytes:" << lineEdit_6->text();
                return false;
            }
            icon = file.readAll();
        }
    }
    // No icon is bound as a NULL of binary type, not as an empty value.
    query.bindValue(QStringLiteral(":Img"), icon.isEmpty() ? QVariant(QVariant::ByteArray) : QVariant(icon));

    // The row and its restriction rows are stored together or not at all; a
    // new row's key is the one its own insert produced.
    return writeRegistryRecord(query, "Applications", m_EditMode, Infolabel, m_RowId, [this] { return ChangeRestData(); });
}

// Runs as the second step of the save, when the application's row has been written and m_RowId
// names it. Returning false gives up the whole record, not just the restrictions.
bool EditAppImpl::ChangeRestData()
{
    const QSqlDatabase db = QSqlDatabase::database(QStringLiteral("local_db"));
    QSqlQuery write(db);
    if (m_EditMode) {
        write.prepare(QStringLiteral("UPDATE AppRestriction SET Allowed =:Allowed WHERE (App_Id= :App_Id) "
                                     "AND (Model_Id= :Model_Id) "));
    } else {
        // An insert needs the new row's key; without a positive one the restrictions would belong
        // to no application.
        if (m_RowId <= 0) {
            TRACE(1, "") << " The Applications field Id is incorrect";
            return false;
        }
        write.prepare(QStringLiteral("INSERT INTO AppRestriction(App_Id, Model_Id, Allowed) VALUES "
                                     "(:App_Id, :Model_Id, :Allowed) "));
    }
    QSqlQuery models(db);
    if (!models.exec(QStringLiteral("SELECT Id, Model FROM Models "))) {
        TRACE_W(1, "") << sqlErrorText(models.lastError(), true);
        return false;
    }
    // The models are read anew, not taken from the list. One that the list lacks, such as a model
    // registered while the dialog was open, makes the save fail.
    while (models.next()) {
        // This match ignores case and the first item found is used, so model names have to differ
        // in more than case.
        const QList<QListWidgetItem *> found =
            listWidget->findItems(itemText(models.value(1).toString()), Qt::MatchFixedString);
        if (found.isEmpty()) {
            TRACE(1, "") << "pListWidgetItem is NULL";
            return false;
        }
        // One prepared statement serves all models: each round binds new values over the last
        // ones.
        write.bindValue(QStringLiteral(":App_Id"), m_RowId);
        write.bindValue(QStringLiteral(":Model_Id"), models.value(0).toInt());
        write.bindValue(QStringLiteral(":Allowed"), found.first()->checkState() == Qt::Checked ? 1 : 0);
        if (!write.exec()) {
            TRACE_W(1, "") << sqlErrorText(write.lastError(), true);
            Infolabel->setText(m_EditMode ? tr("Unable to update data") : tr("Unable to insert data"));
            return false;
        }
    }
    return true;
}

// The question names the application by AppId and name, while the row to delete is picked by its
// key in field 0. Without a record nothing is asked and the result is false.
bool EditAppImpl::DeleteRecord(const QSqlRecord *record)
{
    if (!record)
        return false;
    return deleteRegistryRow(tr("Do you want to delete (%1) %2 application")
                                 .arg(record->value(1).toString(), record->value(3).toString()),
                             QStringLiteral("DELETE FROM Applications WHERE Id = :Id "), record->value(0).toInt());
}
