/*
 * Builds the model 1 contact screen and routes its input into the inherited contact logic. The
 * constructor creates the form, takes its width and styles from the database through ScreenSetup,
 * then hands the widgets to the base and wires the buttons. Input arrives in two ways: as button
 * signals, and as remote key events that slt_rfbKeyEvent() turns into edits, focus moves or button
 * presses.
 */
#include "notepadimpl2007.h"

#include "screensetup.h"
#include "trace.h"

NotepadImpl2007::NotepadImpl2007(int appId, const QString &sessionId, quint8 setType, QWidget *parent, Qt::WindowFlags flags)
    : ContactScreen(appId, sessionId, setType, parent, flags)
{
    setupUi(this);

    // A missing size is fatal, while missing styles below are only traced. Throwing here means
    // this class's destructor never runs; only the bases already built are torn down.
    QSize screen;
    if (!ScreenSetup::readScreenSize(setType, &screen, sessionId))
        throw false;

    if (!setWidgetStyle())
        TRACE_W(1, sessionId) << "Styles have not been found for model" << int(setType);

    // The 2007 screen keeps its own height whatever Models says.
    resize(screen.width(), 255);
    move(-1000, 0);

    bindWidgets({stackedWidget, tableView, lineEdit, lineEdit_2, lineEdit_3, lineEdit_4,
                 label_3, label_4, lcdNumber, groupBox, OkButton, CancelButton});
    connect(AddButton, SIGNAL(clicked()), this, SLOT(slt_AddContact()));
    connect(DeleteButton, SIGNAL(clicked()), this, SLOT(slt_DeleteContact()));
    connect(EditButton, SIGNAL(clicked()), this, SLOT(slt_EditContact()));
    connect(ExitButton, SIGNAL(clicked()), this, SLOT(slt_Exit()));
    // Find and Call listen to both edges instead of clicked(): each edge requests a snapshot, and
    // the release also runs the action.
    connect(FindButton, SIGNAL(pressed()), this, SLOT(slt_pressed()));
    connect(FindButton, SIGNAL(released()), this, SLOT(slt_released()));
    connect(CallButton, SIGNAL(pressed()), this, SLOT(slt_pressed()));
    connect(CallButton, SIGNAL(released()), this, SLOT(slt_released()));
    connect(OkButton_2, SIGNAL(clicked()), this, SLOT(slt_Login()));
    connect(CancelButton_2, SIGNAL(clicked()), this, SLOT(slt_Exit()));

    showSplash();
}

NotepadImpl2007::~NotepadImpl2007()
{
    TRACE(0, sessionId);
}

bool NotepadImpl2007::setWidgetStyle()
{
    return ScreenSetup::applyStyles(this, setType, sessionId);
}

void NotepadImpl2007::slt_pressed()
{
    QPushButton *button = qobject_cast<QPushButton *>(sender());
    if (!button)
        return;
    requestSnapshot();
    TRACE(2, sessionId) << button->objectName();
}

void NotepadImpl2007::slt_released()
{
    // sender() is null when the slot is called directly; the button's name, which selects the
    // action below, would then be missing.
    QPushButton *button = qobject_cast<QPushButton *>(sender());
    if (!button)
        return;
    requestSnapshot();
    TRACE(2, sessionId) << button->objectName();
    findOrCall(button->objectName());
}

void NotepadImpl2007::slt_AddContact() { startAdd(); }
void NotepadImpl2007::slt_EditContact() { startEdit(); }
void NotepadImpl2007::slt_DeleteContact() { startDelete(); }

void NotepadImpl2007::slt_rfbKeyEvent(const int appId, const QString &id, const KEYEVENT &event)
{
    // Both the application id and the session must match, or a key meant for another session would
    // act on this screen.
    if (appId != this->appId || id != sessionId)
        return;
    QWidget *focus = focusKeyWidget(event);
    if (!focus)
        return;
    const int type = event.downFlag == 0 ? QEvent::KeyPress : QEvent::KeyRelease;
    const bool press = type == QEvent::KeyPress;

    // Every case returns, so keyText() receives only the keys not listed here.
    switch (event.key) {
    case 0x20: keySelect(focus, press); return;
    case 0xff08: keyErase(focus, type, Qt::Key_Backspace); return;
    case 0xff09: keyFocusStep(focus, focus, type, Qt::Key_Tab); return;
    case 0xff51: keyCaret(focus, type, Qt::Key_Left); return;
    case 0xff52: keyList(type, Qt::Key_Up); return;
    case 0xff53: keyCaret(focus, type, Qt::Key_Right); return;
    case 0xff54: keyList(type, Qt::Key_Down); return;
    case 0xffbe: keySoftKey(press, CallButton, OkButton, OkButton_2); return;
    case 0xffbf: keySoftKey(press, FindButton, CancelButton, CancelButton_2); return;
    case 0xffc0: keyFocusStep(focus, focus, type, Qt::Key_Backtab); return;
    case 0xffc1: keyFocusStep(focus, focus, type, Qt::Key_Tab); return;
    case 0xffc4:
        // click() emits pressed() and released() too, so this one call passes through
        // slt_pressed() and slt_released() and ends in findOrCall().
        if (!press)
            CallButton->click();
        return;
    case 0xffc5: keyErase(focus, type, Qt::Key_Backspace); return;
    case 0xffc6: keyErase(focus, type, Qt::Key_Delete); return;
    case 0xffff: keyErase(focus, type, Qt::Key_Delete); return;
    default: break;
    }

    keyText(event, focus, type);
}
