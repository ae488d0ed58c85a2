#include "notepadwindow.h"
#include "text8bit.h"

#include "database.h"
#include "editcontractimpl.h"
#include "editdnimpl.h"
#include "importdlgimpl.h"
#include "modaldialog.h"
#include "sqltext.h"
#include "trace.h"

#include <QMutexLocker>
#include <QRegularExpressionValidator>
#include <QScopedPointer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {
bool isDnSet(const QObject *button, const char *name)
{
    return button->objectName() == QLatin1String(name);
}
}

NotepadWindow::NotepadWindow(QWidget *parent, Qt::WindowFlags flags)
    : mainWdgtImpl(parent, flags)
{
    setupUi(this);
    startServerClient();
    dnList = new RecordList(DnView);
    dnList->setColumns({0}, {{1, 128}});
    contactsList = new RecordList(ContactsView);
    contactsList->setColumns({0, 1}, {{2, 200}, {3, 150}});

    // Context actions and double clicks act as the clicks of the tool
    // buttons, so every command reaches its slot with a button as sender.
    connect(action_Add, SIGNAL(triggered()), AddButton, SIGNAL(clicked()));
    connect(action_Edit, SIGNAL(triggered()), EditButton, SIGNAL(clicked()));
    connect(action_Delete, SIGNAL(triggered()), DeleteButton, SIGNAL(clicked()));
    connect(DnView, SIGNAL(doubleClicked(QModelIndex)), EditButton, SIGNAL(clicked()));
    connect(ContactsView, SIGNAL(doubleClicked(QModelIndex)), EditButton_2, SIGNAL(clicked()));

    for (QToolButton *b : {EditButton, EditButton_2})
        connect(b, &QToolButton::clicked, this, &NotepadWindow::slt_Edit);
    for (QToolButton *b : {AddButton, AddButton_2})
        connect(b, &QToolButton::clicked, this, &NotepadWindow::slt_Add);
    for (QToolButton *b : {DeleteButton, DeleteButton_2})
        connect(b, &QToolButton::clicked, this, &NotepadWindow::slt_Delete);
    connect(FindButton_1, &QPushButton::clicked, this, &NotepadWindow::slt_FindDn);
    connect(FindButton_2, &QPushButton::clicked, this, &NotepadWindow::slt_FindContact);

    DnView->addAction(action_Add);
    DnView->addAction(action_Edit);
    DnView->addAction(action_Delete);

    try {
        initDnView();
    } catch (...) {
        failOnDatabase(QStringLiteral("notepad.db"));
    }
    tabWidget->setCurrentIndex(0);

    lineEdit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9*#,]{1,}$")), this));
    lineEdit_2->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^\"]{1,}$")), this));

    // Menu, navigation, About/Settings/Import actions, geometry and tray.
    setupFramework();
    tabWidget->removeTab(tabWidget->indexOf(tab_1));
}

NotepadWindow::~NotepadWindow()
{
    TRACE(0, "") << "";
}

void NotepadWindow::initDnView()
{
    dnModel.refresh(QString());
    dnList->setModel(&dnModel);
    DnView->resizeColumnsToContents();
    dnList->layOutColumns();
    // After setModel, which replaces the selection model.
    connectDnSelection();
    DnView->selectRow(0);
    DnView->setFocus(Qt::OtherFocusReason);
}

void NotepadWindow::connectDnSelection()
{
    if (QItemSelectionModel *selection = DnView->selectionModel())
        connect(selection, &QItemSelectionModel::currentRowChanged, this, &NotepadWindow::slt_TerminalsViewChanged,
                Qt::UniqueConnection);
}

QString NotepadWindow::dnFilter() const
{
    const QString text = lineEdit->text();
    return text.trimmed().isEmpty() ? QString() : text;
}

void NotepadWindow::followDnSelection()
{
    // A re-read clears the current row without a signal: with no row picked
    // the contacts of the number current before must not stay listed.
    if (!DnView->currentIndex().isValid())
        slt_TerminalsViewChanged(QModelIndex());
}

void NotepadWindow::slt_TerminalsViewChanged(const QModelIndex &index)
{
    const int dnId = index.isValid() ? dnModel.record(index.row()).value(0).toInt() : 0;
    const QString search = lineEdit_2->text();
    const bool filtered = !search.trimmed().isEmpty();

    if (QItemSelectionModel *selection = DnView->selectionModel())
        disconnect(selection, &QItemSelectionModel::currentRowChanged, this, &NotepadWindow::slt_TerminalsViewChanged);
    contactsModel.clear();

    QSqlQuery query(QSqlDatabase::database(QStringLiteral("local_db")));
    query.prepare(filtered ? QStringLiteral("SELECT * FROM Contacts WHERE Dn_Id = :Dn_Id "
                                            "AND Name LIKE :Name ORDER BY Name, Phone")
                           : QStringLiteral("SELECT * FROM Contacts WHERE Dn_Id = :Dn_Id ORDER BY Name, Phone"));
    query.bindValue(QStringLiteral(":Dn_Id"), dnId);
    if (filtered)
        query.bindValue(QStringLiteral(":Name"), beginsWithPattern(search));
    {
        QMutexLocker lock(&dbMutex);
        query.exec();
        contactsModel.setQuery(query);
    }

    if (contactsModel.lastError().isValid()) {
        TRACE_W(1, "") << sqlFailureText(contactsModel.lastError());
        TRACE_W(1, "") << to8Bit(QStringLiteral("Error of getting data from \"Contacts\" Dn_Id = %1").arg(dnId));
        connectDnSelection();
        return;
    }
    contactsModel.setHeaderData(2, Qt::Horizontal, tr("Name"));
    contactsModel.setHeaderData(3, Qt::Horizontal, tr("Phone"));
    contactsList->setModel(&contactsModel);
    connectDnSelection();
    ContactsView->setCurrentIndex(contactsModel.index(0, 0));
    ContactsView->selectRow(0);
}

void NotepadWindow::slt_FindDn()
{
    dnModel.refresh(dnFilter());
    dnList->selectRow(0);
    followDnSelection();
}

void NotepadWindow::slt_FindContact()
{
    const QModelIndex current = DnView->currentIndex();
    if (current.isValid())
        slt_TerminalsViewChanged(current);
}

void NotepadWindow::reloadContactsView(int rowMode)
{
    const QModelIndex dnIndex = DnView->currentIndex();
    if (!dnIndex.isValid() || rowMode < 0 || rowMode > 2)
        return;
    const QModelIndex remembered = ContactsView->currentIndex();
    if (rowMode != 0 && !remembered.isValid())
        return;
    slt_TerminalsViewChanged(dnIndex);
    contactsList->pickAfter(rowMode, remembered);
}

void NotepadWindow::reloadDnView(int rowMode)
{
    const QModelIndex remembered = DnView->currentIndex();
    if (rowMode < 0 || rowMode > 2 || (rowMode != 0 && !remembered.isValid()))
        return;
    dnModel.refresh(dnFilter());
    dnList->pickAfter(rowMode, remembered);
    if (rowMode == 2)
        // Also when the current row did not change, and empty with none.
        slt_TerminalsViewChanged(DnView->currentIndex());
    else
        followDnSelection();
}

void NotepadWindow::slt_Add()
{
    auto *button = qobject_cast<QToolButton *>(sender());
    if (!button)
        return;
    try {
        if (isDnSet(button, "AddButton")) {
            QScopedPointer<EditDnImpl> editor(new EditDnImpl(this, Qt::WindowFlags(), nullptr));
            if (runModalDialog(editor.data()) == QDialog::Accepted)
                reloadDnView(0);
        } else {
            const QModelIndex dnIndex = DnView->currentIndex();
            if (!dnIndex.isValid())
                return;
            const QSqlRecord dnRec = dnModel.record(dnIndex.row());
            QScopedPointer<EditContractImpl> editor(new EditContractImpl(this, Qt::WindowFlags(), &dnRec, nullptr));
            if (runModalDialog(editor.data()) == QDialog::Accepted)
                reloadContactsView(0);
        }
    } catch (const QString &text) {
        TRACE_W(1, "") << text;
    }
}

void NotepadWindow::slt_Edit()
{
    auto *button = qobject_cast<QToolButton *>(sender());
    if (!button)
        return;
    const QModelIndex dnIndex = DnView->currentIndex();
    try {
        if (isDnSet(button, "EditButton")) {
            if (!dnIndex.isValid())
                return;
            const QSqlRecord rec = dnModel.record(dnIndex.row());
            QScopedPointer<EditDnImpl> editor(new EditDnImpl(this, Qt::WindowFlags(), &rec));
            if (runModalDialog(editor.data()) == QDialog::Accepted)
                reloadDnView(1);
        } else {
            const QModelIndex contactIndex = ContactsView->currentIndex();
            // The contact is written back under the current number: without
            // one it would be filed under no number at all.
            if (!contactIndex.isValid() || !dnIndex.isValid())
                return;
            const QSqlRecord dnRec = dnModel.record(dnIndex.row());
            const QSqlRecord rec = contactsModel.record(contactIndex.row());
            QScopedPointer<EditContractImpl> editor(new EditContractImpl(this, Qt::WindowFlags(), &dnRec, &rec));
            if (runModalDialog(editor.data()) == QDialog::Accepted)
                reloadContactsView(1);
        }
    } catch (const QString &text) {
        TRACE_W(1, "") << text;
    }
}

void NotepadWindow::slt_Delete()
{
    auto *button = qobject_cast<QToolButton *>(sender());
    if (!button)
        return;
    if (isDnSet(button, "DeleteButton")) {
        const QModelIndex index = DnView->currentIndex();
        if (!index.isValid())
            return;
        const QSqlRecord rec = dnModel.record(index.row());
        if (EditDnImpl::DeleteRecord(&rec))
            reloadDnView(2);
    } else {
        const QModelIndex index = ContactsView->currentIndex();
        if (!index.isValid())
            return;
        const QSqlRecord rec = contactsModel.record(index.row());
        if (EditContractImpl::DeleteRecord(&rec))
            reloadContactsView(2);
    }
}

void NotepadWindow::slt_Import()
{
    // The running import's dialog is modal; a command that reaches the
    // window anyway starts no second import.
    if (findChild<importDlgImpl *>(QString(), Qt::FindDirectChildrenOnly))
        return;
    QScopedPointer<importDlgImpl> dialog(new importDlgImpl(this, Qt::MSWindowsFixedSizeDialogHint));
    if (runModalDialog(dialog.data()) == QDialog::Accepted)
        reloadDnView(0);
}
