#ifndef NOTEPADIMPL2007_H
#define NOTEPADIMPL2007_H

#include "contactscreen.h"
#include "ui_notepadwdgt.h"

// The notepad screen of the 2007 phone family (model 1).
class NotepadImpl2007 : public ContactScreen, public Ui::NotepadWdgt
{
    Q_OBJECT

public:
    // Throws false when the screen cannot be built for the model.
    NotepadImpl2007(int appId, const QString &sessionId, quint8 setType, QWidget *parent, Qt::WindowFlags flags);
    ~NotepadImpl2007() override;

    bool setWidgetStyle();

public slots:
    void slt_AddContact();
    void slt_DeleteContact();
    void slt_EditContact();
    void slt_pressed();
    void slt_released();

    void slt_rfbKeyEvent(const int appId, const QString &id, const KEYEVENT &event) override;
};

#endif
