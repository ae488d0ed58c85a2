#ifndef NOTEPADIMPL11X_H
#define NOTEPADIMPL11X_H

#include "contactscreen.h"
#include "ui_notepadwdgt11x.h"

// The notepad screen of the 11x phone family (models 2 to 5).
class NotepadImpl11x : public ContactScreen, public Ui::NotepadWdgt11x
{
    Q_OBJECT

public:
    // Throws false when the screen cannot be built for the model.
    NotepadImpl11x(int appId, const QString &sessionId, quint8 setType, QWidget *parent, Qt::WindowFlags flags);
    ~NotepadImpl11x() override;

    bool setWidgetStyle();

public slots:
    void slt_AddContact();
    void slt_DeleteContact();
    void slt_EditContact();
    void slt_clicked();
    void slt_BkSpace();
    void slt_Tab();
    void slt_backTab();
    void slt_Del();

    void slt_rfbKeyEvent(const int appId, const QString &id, const KEYEVENT &event) override;

private:
    void injectKey(quint32 keysym);
};

#endif
