#ifndef NOTEPADWINDOW_H
#define NOTEPADWINDOW_H

#include "dnsmodel.h"
#include "mainwdgtimpl.h"
#include "masterdetaillists.h"
#include "recordlist.h"
#include "ui_mainwdgt.h"

#include <QSqlQueryModel>

// The notepad's desktop window: the framework's server client and chrome,
// with the directory numbers of DirNumbers in DnView and the contacts of the
// current number in ContactsView, their searches, editors and deletion, and
// the CSV import.
class NotepadWindow : public mainWdgtImpl, public Ui::mainWdgt
{
    Q_OBJECT

public:
    explicit NotepadWindow(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~NotepadWindow() override;

    // Re-read a list after a command and pick its current row: 0 after an
    // addition (the last row), 1 after an edit (the same position), 2 after
    // a deletion (the row above).
    void reloadDnView(int rowMode);
    void reloadContactsView(int rowMode);

public slots:
    // Lists the contacts of the directory number in the index's row.
    void slt_TerminalsViewChanged(const QModelIndex &index);
    void slt_Edit();
    void slt_Add();
    void slt_Delete();
    void slt_FindDn();
    void slt_FindContact();
    void slt_Import() override;

private:
    DirNumModel dnModel;
    QSqlQueryModel contactsModel;
    MasterDetailLists *lists = nullptr;
};

#endif
