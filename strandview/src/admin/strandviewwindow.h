#ifndef STRANDVIEWWINDOW_H
#define STRANDVIEWWINDOW_H

#include "ipadrmodel.h"
#include "mainwdgtimpl.h"
#include "recordlist.h"
#include "ui_mainwdgt.h"

#include <QPointer>
#include <QSqlQueryModel>

class browser;

// Strandview's desktop window: the framework's server client and chrome, the
// scheduler that starts browser sessions (at most ten a second) and sends
// marked ones back to their home page, the closing of the sessions while the
// server is unreachable, and the administration of the home pages: the URLs
// of Urls in IpAddressesView and, in DnsView, the numbers and number ranges
// of DNs that choose the current URL, with their search, editors and deletion.
class StrandviewWindow : public mainWdgtImpl, public Ui::mainWdgt
{
    Q_OBJECT

public:
    explicit StrandviewWindow(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~StrandviewWindow() override;

    static constexpr int SessionsPerTick = 10;

    // Re-read a list after a command and pick its current row: 0 after an
    // addition (the last row), 1 after an edit (the same position), 2 after
    // a deletion (the row above); any other value picks none.
    void reloadUrlView(int rowMode);
    void refreshDns(int row, int rowMode);

    QTimer requestsTimer;
    IpAdrModel urlModel;
    int startedSessions = 0;
    int restartTickCount = 0;
    int labelTickCount = 0;
    QSqlQueryModel dnModel;

public slots:
    // Runs on the ticks of the connect timer, i.e. only while the server is
    // not connected: the sessions kept open after a lost connection go.
    void slt_timeout() override;
    void slt_RequestsTimeout();
    void slt_SessionDeleted(const QString &sessionId) override;
    void slt_Edit();
    void slt_Add();
    void slt_Delete();
    void slt_FindUrl();
    // The framework's count of session widgets; nothing runs it periodically.
    void slt_InfoTimeout();
    void slt_IpAddressesViewChanged(const QModelIndex &index);

protected:
    QDialog *createSettingsDialog() override;

private:
    void initUrlView();
    QString urlFilter() const;
    void connectUrlSelection();
    void disconnectUrlSelection();
    // Numbers are listed only for a current URL.
    void followUrlSelection();

    QList<browser *> browsers() const;
    // Children of the views, built after the form.
    RecordList *urlList = nullptr;
    RecordList *dnsList = nullptr;
    QList<QPointer<browser>> sessionList;
};

#endif
