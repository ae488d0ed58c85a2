/*
 * Declares a phone screen that is a Notepad session and its own Designer form in one object, so
 * the form's widgets are direct members. Contacts are held in contactsModel, with bool-returning
 * methods for add, update and delete beside the slots that take the user's actions. Phone input,
 * cookies and the control session id arrive through overridden slots tagged with appId and id.
 */
#ifndef NOTEPADIMPL11X_H
#define NOTEPADIMPL11X_H

#include <QSqlQueryModel>
#include <QTimer>

#include "notepad.h"
#include "ui_notepadwdgt11x.h"

// The notepad screen of the 11x phone family (models 2 to 5).
class NotepadImpl11x : public Notepad, public Ui::NotepadWdgt11x
{
    Q_OBJECT

public:
    // Throws false when the screen cannot be built for the model.
    NotepadImpl11x(int appId, const QString &sessionId, quint8 setType, QWidget *parent, Qt::WindowFlags flags);
    // If the constructor throws, this destructor does not run; C++ unwinds just the bases and
    // members already built.
    ~NotepadImpl11x() override;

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
    void slt_clicked();
    void slt_selectionChanged();
    void slt_Login();
    void slt_UpdateTimer();
    void slt_BkSpace();
    void slt_Tab();
    void slt_backTab();
    void slt_Del();

    void slt_rfbPointerEvent(const int appId, const QString &id, const POINTEREVENT &event) override;
    void slt_rfbKeyEvent(const int appId, const QString &id, const KEYEVENT &event) override;
    void slt_SetCookie(const int appId, const QString &id, QString &name, QString &value) override;
    void slt_ctrlSessionId(const int appId, const QString &id, const QString &ctrlId) override;

protected:
    void prepareFrame() override;

private:
    void injectKey(quint32 keysym);
    void openForm(int mode, const QString &title);
    int currentContactId() const;
};

#endif
