#ifndef CONTACTSCREEN_H
#define CONTACTSCREEN_H

#include <QSqlQueryModel>
#include <QTimer>

#include "notepad.h"

class QAbstractButton;
class QGroupBox;
class QLabel;
class QLCDNumber;
class QStackedWidget;
class QTableView;

// What the notepad screens of every phone family share: the pages (0 the
// contact list, 1 the contact form, 2 the splash and manual login), the list
// of PrimeDN's contacts, the form's add/edit/delete, the clock and the text
// entry. Each family's screen brings its own design and key layout.
class ContactScreen : public Notepad
{
    Q_OBJECT

public:
    ContactScreen(int appId, const QString &sessionId, quint8 setType, QWidget *parent, Qt::WindowFlags flags);

    void refreshData() override;
    int mapMultiTapKey(const KEYEVENT &event);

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
    void slt_Ok();
    void slt_Cancel();
    void slt_Exit();
    void slt_selectionChanged();
    void slt_Login();
    void slt_UpdateTimer();

    void slt_rfbPointerEvent(const int appId, const QString &id, const POINTEREVENT &event) override;
    void slt_SetCookie(const int appId, const QString &id, QString &name, QString &value) override;
    void slt_ctrlSessionId(const int appId, const QString &id, const QString &ctrlId) override;

protected:
    // The widgets every design has, under the same names in each .ui.
    struct Widgets {
        QStackedWidget *stackedWidget;
        QTableView *tableView;
        QLineEdit *lineEdit;   // search
        QLineEdit *lineEdit_2; // contact name
        QLineEdit *lineEdit_3; // contact phone
        QLineEdit *lineEdit_4; // manual login
        QLabel *label_3;       // login prompt
        QLabel *label_4;       // splash
        QLCDNumber *lcdNumber;
        QGroupBox *groupBox;   // contact form
        QAbstractButton *OkButton;
        QAbstractButton *CancelButton;
    };
    // Right after setupUi and sizing: starts the clock and wires the
    // widgets the designs share.
    void bindWidgets(const Widgets &widgets);
    // Last step of construction: the splash page.
    void showSplash();

    void prepareFrame() override;

    // The form's pages; the current contact's fields for edit and delete.
    void startAdd();
    void startEdit();
    void startDelete();
    // The Find and Call soft keys, by the button's object name.
    void findOrCall(const QString &name);

    // Pieces of the phone key handling both key layouts use. focusKeyWidget
    // traces the key and returns the screen's focus widget (null: none).
    QWidget *focusKeyWidget(const KEYEVENT &event);
    void keySelect(QWidget *focus, bool press);
    void keyErase(QWidget *focus, int type, int key);
    void keyFocusStep(QWidget *target, QWidget *focus, int type, int key);
    void keyCaret(QWidget *focus, int type, int key);
    void keyList(int type, int key);
    void keySoftKey(bool press, QAbstractButton *page0, QAbstractButton *page1, QAbstractButton *page2);
    // Text: multi-tap letters or the character of the key, into the field
    // of the current page that accepts it.
    void keyText(const KEYEVENT &event, QWidget *focus, int type);

    int currentPage() const;

private:
    void openForm(int mode, const QString &title);
    bool fillFormFromCurrent();
    int currentContactId() const;

    Widgets ui {};
};

#endif
