/*
 * Builds the contact screen from its form for set types 2 to 5 and turns phone keys and on-screen
 * buttons into actions of ContactScreen. Set types 4 and 5 give some buttons other labels and
 * other jobs, so labels and connections in the constructor belong together. Keys are dispatched by
 * slt_rfbKeyEvent, and the editing buttons take the same path through injectKey. Adding, editing
 * and deleting start from page 0 only.
 */
#include "notepadimpl11x.h"

#include "screensetup.h"
#include "trace.h"

// Throws a bool when the screen size cannot be read or, through setWidgetStyle, when the set type
// is not supported; the creator has to catch it. The destructor below does not run in that case.
// Missing styles are only traced.
NotepadImpl11x::NotepadImpl11x(int appId, const QString &sessionId, quint8 setType, QWidget *parent, Qt::WindowFlags flags)
    : ContactScreen(appId, sessionId, setType, parent, flags)
{
    // Creates the child widgets, so it must come before the first use of a button or layout.
    setupUi(this);

    QSize screen;
    if (!ScreenSetup::readScreenSize(setType, &screen, sessionId))
        throw false;

    if (!setWidgetStyle())
        TRACE_W(1, sessionId) << "Styles have not been found for model" << int(setType);

    // Labels for the wiring further down: on type 4 bTabButton edits and EditButton finds; on type
    // 5 bTabButton deletes, and DelButton has neither text nor a connection.
    if (setType == 4) {
        bTabButton->setText("e");
        EditButton->setText("f");
    } else if (setType == 5) {
        DelButton->setText(QString());
        bTabButton->setText("dl");
        for (QBoxLayout *column : {verticalLayout, verticalLayout_2}) {
            column->setContentsMargins(0, 30, 0, 0);
            column->setSpacing(6);
        }
    }

    resize(screen);
    move(-1000, 0);

    // Hands the form's widgets to ContactScreen by position in the list, so the order matters.
    bindWidgets({stackedWidget, tableView, lineEdit, lineEdit_2, lineEdit_3, lineEdit_4,
                 label_3, label_4, lcdNumber, groupBox, OkButton, CancelButton});
    connect(AddButton, SIGNAL(clicked()), this, SLOT(slt_AddContact()));
    connect(DeleteButton, SIGNAL(clicked()), this, SLOT(slt_DeleteContact()));
    connect(FindButton, SIGNAL(clicked()), this, SLOT(slt_clicked()));
    connect(CallButton, SIGNAL(clicked()), this, SLOT(slt_clicked()));
    connect(OkButton_3, SIGNAL(clicked()), this, SLOT(slt_Login()));
    connect(CancelButton_3, SIGNAL(clicked()), this, SLOT(slt_Exit()));
    connect(BkSpaceButton, SIGNAL(clicked()), this, SLOT(slt_BkSpace()));
    connect(BkSpaceButton_2, SIGNAL(clicked()), this, SLOT(slt_BkSpace()));
    connect(BkSpaceButton_3, SIGNAL(clicked()), this, SLOT(slt_BkSpace()));
    connect(TabButton, SIGNAL(clicked()), this, SLOT(slt_Tab()));
    connect(TabButton_2, SIGNAL(clicked()), this, SLOT(slt_Tab()));
    if (setType == 4) {
        connect(bTabButton, SIGNAL(clicked()), this, SLOT(slt_EditContact()));
        // Signal to signal: FindButton emits clicked itself, so slt_clicked sees FindButton as the
        // sender and takes its name, not that of EditButton.
        connect(EditButton, SIGNAL(clicked()), FindButton, SIGNAL(clicked()));
        connect(DelButton, SIGNAL(clicked()), this, SLOT(slt_Del()));
    } else if (setType == 5) {
        connect(bTabButton, SIGNAL(clicked()), this, SLOT(slt_Del()));
        connect(EditButton, SIGNAL(clicked()), this, SLOT(slt_EditContact()));
    } else {
        connect(EditButton, SIGNAL(clicked()), this, SLOT(slt_EditContact()));
        connect(bTabButton, SIGNAL(clicked()), this, SLOT(slt_backTab()));
        connect(DelButton, SIGNAL(clicked()), this, SLOT(slt_Del()));
    }

    showSplash();
}

NotepadImpl11x::~NotepadImpl11x()
{
    TRACE(0, sessionId);
}

// Types 2, 3 and 4 share the styles of model 2, and type 5 has its own. Another type throws,
// whereas styles that are not found only return false.
bool NotepadImpl11x::setWidgetStyle()
{
    int modelId;
    if (setType >= 2 && setType <= 4) {
        modelId = 2;
    } else if (setType == 5) {
        modelId = 5;
    } else {
        TRACE(3, sessionId) << "Unsupported set type" << int(setType);
        throw false;
    }
    return ScreenSetup::applyStyles(this, modelId, sessionId);
}

void NotepadImpl11x::slt_clicked()
{
    QPushButton *button = qobject_cast<QPushButton *>(sender());
    if (!button)
        return;
    const QString name = button->objectName();
    // The frame is grabbed during this call, so it shows the screen before findOrCall acts. The
    // object names decide the action and must stay as the form gives them.
    if (name != QLatin1String("CallButton"))
        requestSnapshot();
    TRACE(2, sessionId) << name;
    findOrCall(name);
}

// The form opens from the list page only: its keys are buttons on every page.
void NotepadImpl11x::slt_AddContact()
{
    if (currentPage() == 0)
        startAdd();
}

void NotepadImpl11x::slt_EditContact()
{
    if (currentPage() == 0)
        startEdit();
}

void NotepadImpl11x::slt_DeleteContact()
{
    if (currentPage() == 0)
        startDelete();
}

void NotepadImpl11x::slt_rfbKeyEvent(const int appId, const QString &id, const KEYEVENT &event)
{
    if (appId != this->appId || id != sessionId)
        return;
    QWidget *focus = focusKeyWidget(event);
    if (!focus)
        return;
    // In these events 0 means pressed and another value released; injectKey follows the same
    // convention.
    const int type = event.downFlag == 0 ? QEvent::KeyPress : QEvent::KeyRelease;
    const bool press = type == QEvent::KeyPress;

    // Acts on the release and only on page 0, so one press and release give one click.
    auto listButton = [&](QAbstractButton *button) {
        if (!press && currentPage() == 0)
            button->click();
    };

    switch (event.key) {
    // Selects just as 0xff0d does, so a blank from the phone's keyboard does not reach keyText
    // from here.
    case 0x20: keySelect(focus, press); return;
    case 0xff08: keyErase(focus, type, Qt::Key_Backspace); return;
    case 0xff09: keyFocusStep(this, focus, type, Qt::Key_Tab); return;
    case 0xff0d: keySelect(focus, press); return;
    case 0xff50: keyFocusStep(this, focus, type, Qt::Key_Backtab); return;
    case 0xff51: keyCaret(focus, type, Qt::Key_Left); return;
    case 0xff52: keyList(type, Qt::Key_Up); return;
    case 0xff53: keyCaret(focus, type, Qt::Key_Right); return;
    case 0xff54: keyList(type, Qt::Key_Down); return;
    case 0xffbe: keySoftKey(press, CallButton, OkButton, OkButton_3); return;
    case 0xffbf: keySoftKey(press, FindButton, CancelButton, CancelButton_3); return;
    case 0xffc0: keyErase(focus, type, Qt::Key_Backspace); return;
    case 0xffc1: keyFocusStep(this, focus, type, Qt::Key_Tab); return;
    case 0xffc5:
        if (!press)
            slt_Exit();
        return;
    case 0xffc6: keyErase(focus, type, Qt::Key_Delete); return;
    case 0xffc8: listButton(DeleteButton); return;
    case 0xffc9: listButton(EditButton); return;
    case 0xffca: listButton(AddButton); return;
    case 0xffcd: keyErase(focus, type, Qt::Key_Delete); return;
    case 0xffd2: listButton(DeleteButton); return;
    case 0xffd3: listButton(AddButton); return;
    // What this key does follows the wiring of bTabButton: edit on type 4, delete on type 5, a
    // step back in the focus order on the others.
    case 0xffd5: listButton(bTabButton); return;
    case 0xffd6: keyErase(focus, type, Qt::Key_Delete); return;
    case 0xffff: keyErase(focus, type, Qt::Key_Delete); return;
    default: break;
    }

    // Keys not listed above are left to the text input.
    keyText(event, focus, type);
}

// Sends a press and then a release, because some branches act on the one and some on the other.
// Using the session's own ids lets the events pass the address check.
void NotepadImpl11x::injectKey(quint32 keysym)
{
    KEYEVENT event;
    event.messageType = 4;
    event.downFlag = 0;
    event.key = keysym;
    slt_rfbKeyEvent(appId, sessionId, event);
    event.downFlag = 1;
    slt_rfbKeyEvent(appId, sessionId, event);
}

// A button thus does exactly what its key does, on the widget that focusKeyWidget picks; a change
// to the key's branch changes the button too.
void NotepadImpl11x::slt_BkSpace() { injectKey(0xffc0); }
void NotepadImpl11x::slt_Tab() { injectKey(0xffc1); }
void NotepadImpl11x::slt_backTab() { injectKey(0xff50); }
void NotepadImpl11x::slt_Del() { injectKey(0xffff); }
