#ifndef PAGINGWINDOW_H
#define PAGINGWINDOW_H

#include "dnsmodel.h"
#include "groupmodel.h"
#include "mainwdgtimpl.h"
#include "masterdetaillists.h"
#include "recordlist.h"
#include "ui_mainwdgt.h"

// The paging application's desktop window: the framework's server client and
// chrome with the route of the phones' status reports to the sessions, and
// the paging groups of Groups in GroupView with the directory numbers of the
// current group in DnsView, their searches, editors and deletion. Every
// change made here is announced to the open phone sessions (sgn_dataUpdated).
class PagingWindow : public mainWdgtImpl, public Ui::mainWdgt
{
    Q_OBJECT

public:
    explicit PagingWindow(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~PagingWindow() override;

    // Re-read a list after a command, pick its current row and tell the
    // sessions: 0 after an addition (the last row), 1 after an edit (the same
    // position), 2 after a deletion (the row above).
    void reloadGroupView(int rowMode);
    void reloadDnsView(int rowMode);

signals:
    // A phone's reply to a command: the control session, the command it
    // answers and its status.
    void sgn_StatusUpdate(int AppId, const QString &sessionID, int cmd_requested, int status);

public slots:
    // Lists the directory numbers of the group in the index's row.
    void slt_GroupViewChanged(const QModelIndex &index);
    void slt_EditData();
    void slt_AddData();
    void slt_DeleteData();
    void slt_FindGroup();
    void slt_FindDns();

protected:
    void dispatchServerMessage() override;
    void StatusUpdate();

private:
    GroupsModel groupsModel;
    DirNumModel dnModel;
    MasterDetailLists *lists = nullptr;
};

#endif
