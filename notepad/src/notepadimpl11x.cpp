/*
 * Runs the notepad's screen for one phone session: key and pointer events come in, the widget's
 * pages react, and frames of the widget go out. Page 2 is the login with its splash, page 0 the
 * contact list, page 1 the form that adds, edits or deletes a contact. Code that changes the
 * picture follows it with requestSnapshot. frameTimer drives the frames, the splash and the clock,
 * and is started when slt_ctrlSessionId arrives for this session.
 */
#include "notepadimpl11x.h"

#include <QDateTime>
#include <QItemSelectionModel>
#include <QSqlRecord>

#include "contactstore.h"
#include "screensetup.h"
#include "text8bit.h"
#include "trace.h"

NotepadImpl11x::NotepadImpl11x(int appId, const QString &sessionId, quint8 setType, QWidget *parent, Qt::WindowFlags flags)
    : Notepad(appId, sessionId, setType, parent, flags)
{
    setupUi(this);

    QSize screen;
    // Throwing here or in setWidgetStyle ends the construction, so the creator has to catch a
    // bool.
    if (!ScreenSetup::readScreenSize(setType, &screen, sessionId))
        throw false;

    // Missing styles are only traced; a set type outside 2 to 5 makes the call throw instead.
    if (!setWidgetStyle())
        TRACE_W(1, sessionId) << "Styles have not been found for model" << int(setType);

    // These buttons change their job with the set type, as connected below: on type 4 bTabButton
    // opens the edit form and EditButton searches; on type 5 bTabButton erases, and DelButton gets
    // no connection there.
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

    const QDateTime now = clock();
    clockMinute = now.time().minute();
    splashTicks = 0;
    lcdNumber->display(now.toString("hh.mm"));
    pressedWidget = nullptr;

    connect(&frameTimer, SIGNAL(timeout()), this, SLOT(slt_Timeout()));
    connect(this, SIGNAL(sgn_ViewChanged()), this, SLOT(slt_UpdateTimer()));
    connect(AddButton, SIGNAL(clicked()), this, SLOT(slt_AddContact()));
    connect(DeleteButton, SIGNAL(clicked()), this, SLOT(slt_DeleteContact()));
    connect(OkButton, SIGNAL(clicked()), this, SLOT(slt_Ok()));
    connect(CancelButton, SIGNAL(clicked()), this, SLOT(slt_Cancel()));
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
        // Passed on as FindButton's own click, because slt_clicked tells its buttons apart by the
        // sender's name and has no case for EditButton.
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

    tableView->verticalHeader()->hide();
    tableView->horizontalHeader()->hide();

    stackedWidget->setCurrentIndex(2);
    label_3->hide();
    lineEdit_4->hide();

    requestSnapshot();
}

NotepadImpl11x::~NotepadImpl11x()
{
    TRACE(0, sessionId);
}

bool NotepadImpl11x::setWidgetStyle()
{
    int modelId;
    // Types 2, 3 and 4 share the styles of model 2; type 5 has its own.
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

void NotepadImpl11x::prepareFrame()
{
    // Every frame shows the current minute, whatever page it was taken on.
    const QDateTime now = clock();
    lcdNumber->display(now.toString("hh.mm"));
}

void NotepadImpl11x::slt_UpdateTimer()
{
    clockMinute = clock().time().minute();
}

void NotepadImpl11x::slt_Timeout()
{
    if (framePacingAllows())
        sendNextFrame();
    const QDateTime now = clock();
    const int page = stackedWidget->currentIndex();
    if (page == 0) {
        // The new minute is not stored here but in slt_UpdateTimer, so the request is made on each
        // tick until sgn_ViewChanged comes.
        if (now.time().minute() != clockMinute)
            requestSnapshot();
    } else if (page == 2) {
        // 50 ticks of 100 ms keep the splash for about 5 seconds from the start of the timer; -1
        // then stops the count, so the block below runs once.
        if (splashTicks >= 0)
            ++splashTicks;
        if (splashTicks >= 50) {
            splashTicks = -1;
            label_4->hide();
            label_3->show();
            lineEdit_4->show();
            lineEdit_4->setFocus(Qt::OtherFocusReason);
            // No event processing here: the snapshot applies pending layouts itself.
            requestSnapshot();
        }
    }
}

void NotepadImpl11x::slt_ctrlSessionId(const int appId, const QString &id, const QString &ctrlId)
{
    if (appId != this->appId || id != sessionId)
        return;
    Notepad::slt_ctrlSessionId(appId, id, ctrlId);
    frameTimer.start(100);
    framesFlowing = true;
}

void NotepadImpl11x::slt_SetCookie(const int appId, const QString &id, QString &name, QString &value)
{
    // Cookies come under the control session's id. While that is still empty an empty id would
    // match it, so it is tested as well.
    if (appId != this->appId || id != ctrlSessionId || ctrlSessionId.isEmpty())
        return;
    Notepad::slt_SetCookie(appId, id, name, value);
    if (name == QLatin1String("PrimeDN") && !value.trimmed().isEmpty()) {
        stackedWidget->setCurrentIndex(0);
        requestSnapshot();
    }
}

void NotepadImpl11x::slt_Login()
{
    // A failed login leaves the login page up.
    if (loginWithDn(lineEdit_4->text())) {
        stackedWidget->setCurrentIndex(0);
        requestSnapshot();
    }
}

void NotepadImpl11x::slt_clicked()
{
    QPushButton *button = qobject_cast<QPushButton *>(sender());
    if (!button)
        return;
    const QString name = button->objectName();
    if (name != QLatin1String("CallButton"))
        requestSnapshot();
    TRACE(2, sessionId) << name;
    if (name == QLatin1String("FindButton")) {
        refreshData();
        requestSnapshot();
    } else if (name == QLatin1String("CallButton")) {
        const QModelIndex current = tableView->currentIndex();
        if (!current.isValid())
            return;
        const QString phone = contactsModel.record(current.row()).value(3).toString();
        if (phone.isEmpty())
            return;
        sendDialCommand(to8Bit(phone));
    }
}

void NotepadImpl11x::slt_selectionChanged()
{
    tableView->setFocus(Qt::OtherFocusReason);
    pressedWidget = tableView;
}

void NotepadImpl11x::refreshData()
{
    // Cut first, as the table can keep its selection model over a refresh: the connect below would
    // then add a second connection and run the slot twice for a change. Before the first setModel
    // there is no selection model.
    if (QItemSelectionModel *selection = tableView->selectionModel())
        disconnect(selection, SIGNAL(selectionChanged(QItemSelection,QItemSelection)),
                   this, SLOT(slt_selectionChanged()));
    contactsModel.clear();
    if (ContactStore::selectContacts(&contactsModel, PrimeDN, lineEdit->text(), sessionId)) {
        contactsModel.setHeaderData(2, Qt::Horizontal, tr("Name"));
        contactsModel.setHeaderData(3, Qt::Horizontal, tr("Phone"));
        tableView->setModel(&contactsModel);
        // Hidden, not left out of the query: currentContactId reads the contact's Id from column
        // 0. The model has to be set first, for without it the table has no columns to hide.
        tableView->hideColumn(0);
        tableView->hideColumn(1);
        tableView->hideColumn(4);
        tableView->setColumnWidth(2, 100);
        tableView->setColumnWidth(3, 90);
        connect(tableView->selectionModel(), SIGNAL(selectionChanged(QItemSelection,QItemSelection)),
                this, SLOT(slt_selectionChanged()));
        // With no contacts the index is invalid, so edit, delete and call find no current row and
        // do nothing.
        tableView->setCurrentIndex(contactsModel.index(0, 0));
    }
    tableView->setFocus(Qt::OtherFocusReason);
    tableView->selectRow(0);
}

// slt_Ok acts on the mode: 0 adds, 1 updates, 2 deletes. The caller fills or clears the fields
// beforehand.
void NotepadImpl11x::openForm(int mode, const QString &title)
{
    stackedWidget->setCurrentIndex(1);
    formMode = mode;
    groupBox->setTitle(title);
    requestSnapshot();
}

void NotepadImpl11x::slt_AddContact()
{
    // Only from the list: on the open form a second command would wipe what has been typed.
    if (stackedWidget->currentIndex() != 0)
        return;
    lineEdit_2->clear();
    lineEdit_3->clear();
    openForm(0, tr("Add new contact :"));
}

void NotepadImpl11x::slt_EditContact()
{
    if (stackedWidget->currentIndex() != 0)
        return;
    const QModelIndex current = tableView->currentIndex();
    if (!current.isValid())
        return;
    const QSqlRecord record = contactsModel.record(current.row());
    lineEdit_2->setText(record.value(2).toString());
    lineEdit_3->setText(record.value(3).toString());
    openForm(1, tr("Edit contact :"));
}

void NotepadImpl11x::slt_DeleteContact()
{
    if (stackedWidget->currentIndex() != 0)
        return;
    const QModelIndex current = tableView->currentIndex();
    if (!current.isValid())
        return;
    const QSqlRecord record = contactsModel.record(current.row());
    lineEdit_2->setText(record.value(2).toString());
    lineEdit_3->setText(record.value(3).toString());
    openForm(2, tr("Delete contact :"));
}

void NotepadImpl11x::slt_Ok()
{
    bool ok = true;
    switch (formMode) {
    case 0: ok = AddContact(); break;
    case 1: ok = UpdateContact(); break;
    case 2: ok = DeleteContact(); break;
    default: break;
    }
    // On failure the form stays open with its text, so the user can correct it or cancel.
    if (!ok)
        return;
    stackedWidget->setCurrentIndex(0);
    refreshData();
    requestSnapshot();
}

void NotepadImpl11x::slt_Cancel()
{
    stackedWidget->setCurrentIndex(0);
    requestSnapshot();
}

void NotepadImpl11x::slt_Exit()
{
    TRACE(1, sessionId);
    sendStopSession();
    close();
}

// Takes the Id from the table's current row, which opening the form leaves as it was. -1 stands
// for no row or an Id that is not a number; UpdateContact and DeleteContact report it as a
// failure.
int NotepadImpl11x::currentContactId() const
{
    const QModelIndex current = tableView->currentIndex();
    if (!current.isValid() || !current.model())
        return -1;
    bool ok = false;
    const int id = contactsModel.record(current.row()).value(0).toInt(&ok);
    return ok ? id : -1;
}

bool NotepadImpl11x::AddContact()
{
    return ContactStore::addContact(PrimeDN, lineEdit_2->text(), lineEdit_3->text(), sessionId);
}

bool NotepadImpl11x::UpdateContact()
{
    const int id = currentContactId();
    if (id < 0)
        return false;
    return ContactStore::updateContact(id, lineEdit_2->text(), lineEdit_3->text(), sessionId);
}

bool NotepadImpl11x::DeleteContact()
{
    const int id = currentContactId();
    if (id < 0)
        return false;
    return ContactStore::deleteContact(id, sessionId);
}

// A key without a group keeps its own value. One with a group goes through decodeKey where names
// are typed, on page 0 and in lineEdit_2, and gives its plain code elsewhere.
int NotepadImpl11x::mapMultiTapKey(const KEYEVENT &event)
{
    if (event.key == 0xFFAA)
        return '*';
    // downFlag 0 counts as the press and other values as the release, here and in slt_rfbKeyEvent;
    // injectKey keeps to the same order.
    const int type = event.downFlag == 0 ? QEvent::KeyPress : QEvent::KeyRelease;
    int code;
    QString group;
    if (!multiTapGroup(event.key, &code, &group))
        return int(event.key);
    const int page = stackedWidget->currentIndex();
    if (page == 0)
        return decodeKey(code, type, group, lineEdit);
    // The screen's own focus widget: other phones' screens may be active.
    if (page == 1 && focusWidget() == lineEdit_2)
        return decodeKey(code, type, group, lineEdit_2);
    return code;
}

void NotepadImpl11x::slt_rfbPointerEvent(const int appId, const QString &id, const POINTEREVENT &event)
{
    if (appId != this->appId || id != sessionId)
        return;
    // The viewport is passed along because in Qt it, and not the table itself, receives the mouse
    // events.
    handlePointer(event, pressedWidget, tableView->viewport());
}

// Works in two stages: the switch carries out the command keys through the helpers below, and a
// key it does not know goes on as text to the page's field. The helpers share the focus and page
// read before the key took effect.
void NotepadImpl11x::slt_rfbKeyEvent(const int appId, const QString &id, const KEYEVENT &event)
{
    if (appId != this->appId || id != sessionId)
        return;
    QWidget *focus = focusWidget();
    TRACE(2, sessionId) << QString::fromLatin1("Client - key %1(%2)")
                               .arg(event.key, 0, 16).arg(event.downFlag == 1 ? "down" : "up").toLatin1();
    if (!focus) {
        TRACE(2, sessionId) << "No widget which has keyboard focus has been found";
        return;
    }
    TRACE(2, sessionId) << focus->metaObject()->className() << focus->objectName();
    const int type = event.downFlag == 0 ? QEvent::KeyPress : QEvent::KeyRelease;
    const bool press = type == QEvent::KeyPress;
    const int page = stackedWidget->currentIndex();

    // Sends a whole space stroke on the press and ignores the release: a focused button is clicked
    // once, a text field gets one space.
    auto select = [&] {
        if (!press)
            return;
        sendKey(focus, QEvent::KeyPress, Qt::Key_Space, " ");
        sendKey(focus, QEvent::KeyRelease, Qt::Key_Space, " ");
        if (qobject_cast<QLineEdit *>(focus) && focus->metaObject()->className() == QByteArray("QLineEdit"))
            requestSnapshot();
    };
    // Goes by the page and not by the focus, so erasing works on pages 0 and 2 whatever has the
    // focus; on page 1 anything but lineEdit_2 means the phone field.
    auto erase = [&](int key) {
        QWidget *field = nullptr;
        if (page == 0)
            field = lineEdit;
        else if (page == 1)
            field = focus == lineEdit_2 ? lineEdit_2 : lineEdit_3;
        else if (page == 2)
            field = lineEdit_4;
        sendKey(field, type, key, QString());
        requestSnapshot();
    };
    // The key goes to the screen, not to the focused widget; pressedWidget takes the widget that
    // had the focus before the step.
    auto focusStep = [&](int key) {
        sendKey(this, type, key, QString());
        pressedWidget = focus;
        if (press)
            requestSnapshot();
    };
    auto caret = [&](int key) {
        sendKey(focus, type, key, QString());
        if (press && focus->metaObject()->className() == QByteArray("QLineEdit"))
            requestSnapshot();
    };
    // Reaches the table whatever has the focus, so rows can be changed while a search text is
    // being typed.
    auto list = [&](int key) {
        if (page == 0)
            sendKey(tableView, type, key, QString());
        if (press)
            requestSnapshot();
    };
    // Acts on the release alone, so a stroke gives one click. The page picks the button: 0xffbe
    // calls on page 0, confirms on page 1 and logs in on page 2.
    auto softKey = [&](QAbstractButton *p0, QAbstractButton *p1, QAbstractButton *p2) {
        if (press)
            return;
        QAbstractButton *button = page == 0 ? p0 : page == 1 ? p1 : page == 2 ? p2 : nullptr;
        if (button)
            button->click();
    };
    auto listButton = [&](QAbstractButton *button) {
        if (!press && page == 0)
            button->click();
    };

    // Each known case returns, since its code would otherwise be taken as text below.
    switch (event.key) {
    case 0x20: select(); return;
    case 0xff08: erase(Qt::Key_Backspace); return;
    case 0xff09: focusStep(Qt::Key_Tab); return;
    case 0xff0d: select(); return;
    case 0xff50: focusStep(Qt::Key_Backtab); return;
    case 0xff51: caret(Qt::Key_Left); return;
    case 0xff52: list(Qt::Key_Up); return;
    case 0xff53: caret(Qt::Key_Right); return;
    case 0xff54: list(Qt::Key_Down); return;
    case 0xffbe: softKey(CallButton, OkButton, OkButton_3); return;
    case 0xffbf: softKey(FindButton, CancelButton, CancelButton_3); return;
    case 0xffc0: erase(Qt::Key_Backspace); return;
    case 0xffc1: focusStep(Qt::Key_Tab); return;
    case 0xffc5:
        if (!press)
            slt_Exit();
        return;
    case 0xffc6: erase(Qt::Key_Delete); return;
    case 0xffc8: listButton(DeleteButton); return;
    case 0xffc9: listButton(EditButton); return;
    case 0xffca: listButton(AddButton); return;
    case 0xffcd: erase(Qt::Key_Delete); return;
    case 0xffd2: listButton(DeleteButton); return;
    case 0xffd3: listButton(AddButton); return;
    // What this click does depends on the set type: it edits on type 4, erases on type 5 and steps
    // back on types 2 and 3.
    case 0xffd5: listButton(bTabButton); return;
    case 0xffd6: erase(Qt::Key_Delete); return;
    case 0xffff: erase(Qt::Key_Delete); return;
    default: break;
    }

    // Text: multi-tap letters or the character of the key.
    const int result = mapMultiTapKey(event);
    // Only the low 16 bits make the character, so 0x31 becomes the digit 1.
    const QChar ch(ushort(result & 0xFFFF));
    bool sent = false;
    if (page == 0) {
        if (isNameChar(ch)) {
            sendKey(lineEdit, type, result, QString(ch));
            sent = true;
        }
    } else if (page == 1) {
        if (focus == lineEdit_2) {
            if (isNameChar(ch)) {
                sendKey(lineEdit_2, type, result, QString(ch));
                sent = true;
            }
        } else if (isPhoneChar(ch)) {
            sendKey(lineEdit_3, type, result, QString(ch));
            sent = true;
        }
    } else if (page == 2) {
        if (isNumberChar(ch)) {
            sendKey(lineEdit_4, type, result, QString(ch));
            sent = true;
        }
    }
    // A refused character leaves the field as it was, so it needs no snapshot; an accepted one
    // asks for it once, on the press.
    if (sent && press)
        requestSnapshot();
}

// Plays a stroke as if it came from the phone, press first and then release, under this session's
// own ids so that the slot lets it through. On-screen buttons and keys thus share one path.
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

void NotepadImpl11x::slt_BkSpace() { injectKey(0xffc0); }
void NotepadImpl11x::slt_Tab() { injectKey(0xffc1); }
void NotepadImpl11x::slt_backTab() { injectKey(0xff50); }
// Erases a character in the page's field; removing a contact is slt_DeleteContact's part.
void NotepadImpl11x::slt_Del() { injectKey(0xffff); }
