#ifndef SENDERDIALOGIMPL_H
#define SENDERDIALOGIMPL_H

#include "ui_senderdialog.h"

#include <QDialog>

class CQueueItem;
class Highlighter;

// Puts one hand-made message into the queue of a phone session, or asks a
// phone's control session to end. Opened by the sessions monitor in debug mode.
class SenderDialogImpl : public QDialog, public Ui::SenderDialog
{
    Q_OBJECT
public:
    enum Mode { TextMode = 0, BinaryMode = 1, BinaryImageMode = 2 };
    enum Target { NoQueue, ControlQueue, RfbQueue };

    SenderDialogImpl(QWidget *parent, Qt::WindowFlags flags, int channel, int purpose);
    ~SenderDialogImpl() override;

    // The item that Send queues for these fields, and the queue it goes to
    // (NoQueue: the combination sends nothing).
    static Target buildItem(int channel, int purpose, int mode, const QString &session,
                            const QString &application, const QString &text, CQueueItem &item);
    // Bytes as the editor shows them in the binary modes: lower-case pairs,
    // 16 a line.
    static QString hexLines(const QByteArray &bytes);

    bool loadFile(const QString &fileName);
    bool saveFile(const QString &fileName);

public slots:
    void slt_SendButton();
    void slotLoad();
    void slotSave();
    void slt_TextChanged();
    void slt_IndexChanged(int index);

private:
    int m_Channel;
    int m_Purpose;
    Highlighter *m_Highlighter = nullptr;
};

#endif
