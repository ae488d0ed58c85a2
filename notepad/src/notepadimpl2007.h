/*
 * Declares a phone screen that inherits both the Notepad session base and its generated form. It
 * has separate slots for press and release, and findOrCall takes the name that selects its action.
 * Pointer, key, cookie and control session events come in through overridden slots that carry an
 * appId and id.
 */
#ifndef NOTEPADIMPL2007_H
#define NOTEPADIMPL2007_H

#include <QSqlQueryModel>
#include <QTimer>

#include "notepad.h"
#include "ui_notepadwdgt.h"

// The notepad screen of the 2007 phone family (model 1).
class NotepadImpl2007 : public Notepad, public Ui::NotepadWdgt
{
    Q_OBJECT

public:
    // Throws false when the screen cannot be built for the model.
    NotepadImpl2007(int appId, const QString &sessionId, quint8 setType, QWidget *parent, Qt::WindowFlags flags);
    ~NotepadImpl2007() override;

    void refreshData() override;
    int mapMultiTapKey(const KEYEVENT &event);
    bool setWidgetStyle();

    bool AddContact();
    bool UpdateContact();
    bool DeleteContact();

    QTimer frameTimer;
    int clockMinute = 0;
    int splashTicks = 0;
    int formMode = 0;
    // Held by value, so it is destroyed before the base widget deletes the child views that may
    // still show it.
    QSqlQueryModel contactsModel;
    QWidget *pressedWidget = nullptr;

public slots:
    void slt_Timeout();
    void slt_AddContact();
    void slt_DeleteContact();
    void slt_EditContact();
    void slt_Exit();
    void slt_Ok();
    void slt_Cancel();
    void slt_pressed();
    void slt_released();
    void slt_selectionChanged();
    void slt_Login();
    void slt_UpdateTimer();

    void slt_rfbPointerEvent(const int appId, const QString &id, const POINTEREVENT &event) override;
    void slt_rfbKeyEvent(const int appId, const QString &id, const KEYEVENT &event) override;
    // name and value are non-const references, so a change made here reaches a direct caller.
    void slt_SetCookie(const int appId, const QString &id, QString &name, QString &value) override;
    void slt_ctrlSessionId(const int appId, const QString &id, const QString &ctrlId) override;

protected:
    void prepareFrame() override;

private:
    void findOrCall(const QString &name);
    void openForm(int mode, const QString &title);
    int currentContactId() const;
};

#endif
