#ifndef PAGINGWINDOW_H
#define PAGINGWINDOW_H

#include "mainwdgtimpl.h"

class QLabel;

// The paging application's desktop window: the framework's server client
// and chrome, with the route of the phones' status reports to the sessions.
class PagingWindow : public mainWdgtImpl
{
    Q_OBJECT

public:
    explicit PagingWindow(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

signals:
    // A phone's reply to a command: the control session, the command it
    // answers and its status.
    void sgn_StatusUpdate(int AppId, const QString &sessionID, int cmd_requested, int status);

protected:
    void dispatchServerMessage() override;
    void StatusUpdate();

private:
    QLabel *InfoLabel = nullptr;
};

#endif
