#ifndef STRANDVIEWWINDOW_H
#define STRANDVIEWWINDOW_H

#include "mainwdgtimpl.h"
#include "ui_mainwdgt.h"

#include <QPointer>

class browser;

// Strandview's desktop window: the framework's server client and chrome, the
// scheduler that starts browser sessions (at most ten a second) and sends
// marked ones back to their home page, and the closing of the sessions while
// the server is unreachable. The data views come on top of this form.
class StrandviewWindow : public mainWdgtImpl, public Ui::mainWdgt
{
    Q_OBJECT

public:
    explicit StrandviewWindow(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~StrandviewWindow() override;

    static constexpr int SessionsPerTick = 10;

    QTimer requestsTimer;
    int startedSessions = 0;
    int restartTickCount = 0;
    int labelTickCount = 0;

public slots:
    // Runs on the ticks of the connect timer, i.e. only while the server is
    // not connected: the sessions kept open after a lost connection go.
    void slt_timeout() override;
    void slt_RequestsTimeout();
    void slt_SessionDeleted(const QString &sessionId) override;

protected:
    QDialog *createSettingsDialog() override;

private:
    QList<browser *> browsers() const;
    QList<QPointer<browser>> sessionList;
};

#endif
