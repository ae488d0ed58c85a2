/*
 * Drives a contact screen built on a stack of pages: list, form, and splash with login. Key and
 * button handlers change the widgets and then request a snapshot, while a 100 ms timer sends ready
 * frames and advances the clock and splash. bindWidgets must run before the other methods, because
 * the widget pointers are null until then. The mode stored when the form opens decides which
 * ContactStore call OK makes, and a successful one leads back to a freshly queried list.
 */
#include "contactscreen.h"

#include <QAbstractButton>
#include <QDateTime>
#include <QEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLCDNumber>
#include <QLineEdit>
#include <QSqlRecord>
#include <QStackedWidget>
#include <QTableView>

#include "contactstore.h"
#include "text8bit.h"
#include "trace.h"

ContactScreen::ContactScreen(int appId, const QString &sessionId, quint8 setType, QWidget *parent, Qt::WindowFlags flags)
    : Notepad(appId, sessionId, setType, parent, flags)
{
}

// Call this once per screen: a second call would repeat the connections, and one click on OK would
// then run slt_Ok twice.
void ContactScreen::bindWidgets(const Widgets &widgets)
{
    ui = widgets;

    const QDateTime now = clock();
    clockMinute = now.time().minute();
    splashTicks = 0;
    ui.lcdNumber->display(now.toString("hh.mm"));
    pressedWidget = nullptr;

    // This only wires the timer; it starts ticking in slt_ctrlSessionId.
    connect(&frameTimer, SIGNAL(timeout()), this, SLOT(slt_Timeout()));
    connect(this, SIGNAL(sgn_ViewChanged()), this, SLOT(slt_UpdateTimer()));
    connect(ui.OkButton, SIGNAL(clicked()), this, SLOT(slt_Ok()));
    connect(ui.CancelButton, SIGNAL(clicked()), this, SLOT(slt_Cancel()));
}

void ContactScreen::showSplash()
{
    ui.tableView->verticalHeader()->hide();
    ui.tableView->horizontalHeader()->hide();

    ui.stackedWidget->setCurrentIndex(2);
    // The login prompt and field stay hidden until slt_Timeout has counted out the splash.
    ui.label_3->hide();
    ui.lineEdit_4->hide();

    requestSnapshot();
}

int ContactScreen::currentPage() const
{
    return ui.stackedWidget->currentIndex();
}

void ContactScreen::prepareFrame()
{
    // Every frame shows the current minute, whatever page it was taken on.
    const QDateTime now = clock();
    ui.lcdNumber->display(now.toString("hh.mm"));
}

// Records the minute when the view changes, which stops slt_Timeout from asking again. With
// clockMinute 14 and the time at 10:15, ticks on the list page request snapshots until this slot
// stores 15.
void ContactScreen::slt_UpdateTimer()
{
    clockMinute = clock().time().minute();
}

void ContactScreen::slt_Timeout()
{
    if (framePacingAllows())
        sendReadyFrame();
    const QDateTime now = clock();
    const int page = currentPage();
    if (page == 0) {
        if (now.time().minute() != clockMinute)
            requestSnapshot();
    } else if (page == 2) {
        // Counts ticks only while page 2 is showing. At 100 ms a tick, the 50th comes after about
        // 5 seconds and reveals the login field; the count then becomes -1, which fails both
        // tests, so the reveal happens once.
        if (splashTicks >= 0)
            ++splashTicks;
        if (splashTicks >= 50) {
            splashTicks = -1;
            ui.label_4->hide();
            ui.label_3->show();
            ui.lineEdit_4->show();
            ui.lineEdit_4->setFocus(Qt::OtherFocusReason);
            // No event processing here: the snapshot applies pending layouts itself.
            requestSnapshot();
        }
    }
}

// The timer starts here, so neither the splash count nor the clock check runs before a control
// session id has arrived for this screen.
void ContactScreen::slt_ctrlSessionId(const int appId, const QString &id, const QString &ctrlId)
{
    if (appId != this->appId || id != sessionId)
        return;
    Notepad::slt_ctrlSessionId(appId, id, ctrlId);
    frameTimer.start(100);
    framesFlowing = true;
}

void ContactScreen::slt_SetCookie(const int appId, const QString &id, QString &name, QString &value)
{
    // Cookies are matched against the control session id, not sessionId. The isEmpty test matters
    // before that id is known, when an empty incoming id would otherwise match.
    if (appId != this->appId || id != ctrlSessionId || ctrlSessionId.isEmpty())
        return;
    Notepad::slt_SetCookie(appId, id, name, value);
    // The base class has handled the cookie by now. A PrimeDN that is not blank skips the rest of
    // the splash and the manual login; one made of spaces leaves the page as it is.
    if (name == QLatin1String("PrimeDN") && !value.trimmed().isEmpty()) {
        ui.stackedWidget->setCurrentIndex(0);
        requestSnapshot();
    }
}

// A refused number leaves page 2 in place with its text intact, so the user can correct it and try
// again.
void ContactScreen::slt_Login()
{
    QString refusal;
    if (loginWithDn(ui.lineEdit_4->text(), &refusal)) {
        ui.stackedWidget->setCurrentIndex(0);
        requestSnapshot();
        return;
    }
    // The phone user sees why the number was not taken, where the waiting
    // text stood.
    ui.label_4->setWordWrap(true);
    ui.label_4->setText(refusal);
    ui.label_4->show();
    requestSnapshot();
}

// Find repeats the query with the current search text. Call dials column 3 of the current row and
// does nothing when there is no row or its phone is empty; other names have no effect.
void ContactScreen::findOrCall(const QString &name)
{
    if (name == QLatin1String("FindButton")) {
        refreshData();
        requestSnapshot();
    } else if (name == QLatin1String("CallButton")) {
        const QModelIndex current = ui.tableView->currentIndex();
        if (!current.isValid())
            return;
        const QString phone = contactsModel.record(current.row()).value(3).toString();
        if (phone.isEmpty())
            return;
        sendDialCommand(to8Bit(phone));
    }
}

void ContactScreen::slt_selectionChanged()
{
    ui.tableView->setFocus(Qt::OtherFocusReason);
    pressedWidget = ui.tableView;
}

void ContactScreen::refreshData()
{
    QTableView *tableView = ui.tableView;
    // The view can keep the same selection model from one refresh to the next. Without this
    // disconnect, each refresh would add another connection and the slot would run several times
    // per selection change.
    if (QItemSelectionModel *selection = tableView->selectionModel())
        disconnect(selection, SIGNAL(selectionChanged(QItemSelection,QItemSelection)),
                   this, SLOT(slt_selectionChanged()));
    contactsModel.clear();
    if (ContactStore::selectContacts(&contactsModel, PrimeDN, ui.lineEdit->text(), sessionId)) {
        contactsModel.setHeaderData(2, Qt::Horizontal, tr("Name"));
        contactsModel.setHeaderData(3, Qt::Horizontal, tr("Phone"));
        tableView->setModel(&contactsModel);
        // Hidden in the view only: currentContactId still reads the contact's id from column 0 of
        // the model.
        tableView->hideColumn(0);
        tableView->hideColumn(1);
        tableView->hideColumn(4);
        tableView->setColumnWidth(2, 100);
        tableView->setColumnWidth(3, 90);
        connect(tableView->selectionModel(), SIGNAL(selectionChanged(QItemSelection,QItemSelection)),
                this, SLOT(slt_selectionChanged()));
        // With no rows this index is invalid, so there is no current contact and edit, delete and
        // call do nothing.
        tableView->setCurrentIndex(contactsModel.index(0, 0));
    }
    tableView->setFocus(Qt::OtherFocusReason);
    tableView->selectRow(0);
}

// mode must match the switch in slt_Ok: 0 adds, 1 updates, 2 deletes.
void ContactScreen::openForm(int mode, const QString &title)
{
    ui.stackedWidget->setCurrentIndex(1);
    formMode = mode;
    ui.groupBox->setTitle(title);
    requestSnapshot();
}

// Returns false with no current row, and the callers then leave the form closed.
bool ContactScreen::fillFormFromCurrent()
{
    const QModelIndex current = ui.tableView->currentIndex();
    if (!current.isValid())
        return false;
    const QSqlRecord record = contactsModel.record(current.row());
    ui.lineEdit_2->setText(record.value(2).toString());
    ui.lineEdit_3->setText(record.value(3).toString());
    return true;
}

void ContactScreen::startAdd()
{
    ui.lineEdit_2->clear();
    ui.lineEdit_3->clear();
    openForm(0, tr("Add new contact :"));
}

void ContactScreen::startEdit()
{
    if (fillFormFromCurrent())
        openForm(1, tr("Edit contact :"));
}

// The form shows the contact for confirmation. OK deletes by the row's id, so text changed in the
// fields has no effect.
void ContactScreen::startDelete()
{
    if (fillFormFromCurrent())
        openForm(2, tr("Delete contact :"));
}

void ContactScreen::slt_Ok()
{
    bool ok = true;
    switch (formMode) {
    case 0: ok = AddContact(); break;
    case 1: ok = UpdateContact(); break;
    case 2: ok = DeleteContact(); break;
    default: break;
    }
    // A failed store call keeps the form open with what the user typed. After success the list is
    // queried before the snapshot, so the new picture includes the change.
    if (!ok)
        return;
    ui.stackedWidget->setCurrentIndex(0);
    refreshData();
    requestSnapshot();
}

// Nothing was written, so the list needs no new query. Text left in the form is harmless, as
// startAdd clears it and edit and delete overwrite it.
void ContactScreen::slt_Cancel()
{
    ui.stackedWidget->setCurrentIndex(0);
    requestSnapshot();
}

void ContactScreen::slt_Exit()
{
    TRACE(1, sessionId);
    sendStopSession();
    close();
}

// Returns -1 when there is no usable id, which callers detect with id < 0. The ok flag keeps a
// value that is not a number from passing as id 0.
int ContactScreen::currentContactId() const
{
    const QModelIndex current = ui.tableView->currentIndex();
    if (!current.isValid() || !current.model())
        return -1;
    bool ok = false;
    const int id = contactsModel.record(current.row()).value(0).toInt(&ok);
    return ok ? id : -1;
}

bool ContactScreen::AddContact()
{
    return ContactStore::addContact(PrimeDN, ui.lineEdit_2->text(), ui.lineEdit_3->text(), sessionId);
}

bool ContactScreen::UpdateContact()
{
    const int id = currentContactId();
    if (id < 0)
        return false;
    return ContactStore::updateContact(id, ui.lineEdit_2->text(), ui.lineEdit_3->text(), sessionId);
}

bool ContactScreen::DeleteContact()
{
    const int id = currentContactId();
    if (id < 0)
        return false;
    return ContactStore::deleteContact(id, sessionId);
}

// Keys outside a multi-tap group come back unchanged. Those in a group go through decodeKey for
// the search and name fields; elsewhere, such as the phone field on page 1, the group's plain code
// is returned.
int ContactScreen::mapMultiTapKey(const KEYEVENT &event)
{
    if (event.key == 0xFFAA)
        return '*';
    const int type = event.downFlag == 0 ? QEvent::KeyPress : QEvent::KeyRelease;
    int code;
    QString group;
    if (!multiTapGroup(event.key, &code, &group))
        return int(event.key);
    const int page = currentPage();
    if (page == 0)
        return decodeKey(code, type, group, ui.lineEdit);
    // The screen's own focus widget: other phones' screens may be active.
    if (page == 1 && focusWidget() == ui.lineEdit_2)
        return decodeKey(code, type, group, ui.lineEdit_2);
    return code;
}

void ContactScreen::slt_rfbPointerEvent(const int appId, const QString &id, const POINTEREVENT &event)
{
    if (appId != this->appId || id != sessionId)
        return;
    // The viewport is passed because a table view gets its mouse events there, not on the view
    // itself.
    handlePointer(event, pressedWidget, ui.tableView->viewport());
}

QWidget *ContactScreen::focusKeyWidget(const KEYEVENT &event)
{
    QWidget *focus = focusWidget();
    TRACE(2, sessionId) << QString::fromLatin1("Client - key %1(%2)")
                               .arg(event.key, 0, 16).arg(event.downFlag == 1 ? "down" : "up").toLatin1();
    if (!focus) {
        TRACE(2, sessionId) << "No widget which has keyboard focus has been found";
        return nullptr;
    }
    TRACE(2, sessionId) << focus->metaObject()->className() << focus->objectName();
    return focus;
}

// Sends a full space press and release on the phone's key press and ignores its release, so one
// stroke activates a focused button once.
void ContactScreen::keySelect(QWidget *focus, bool press)
{
    if (!press)
        return;
    sendKey(focus, QEvent::KeyPress, Qt::Key_Space, " ");
    sendKey(focus, QEvent::KeyRelease, Qt::Key_Space, " ");
    // In a text field the space changes what is shown, so a new picture is needed. The exact class
    // name leaves out subclasses that report their own.
    if (qobject_cast<QLineEdit *>(focus) && focus->metaObject()->className() == QByteArray("QLineEdit"))
        requestSnapshot();
}

// The field follows from the page, so erasing works on the list page even when the table has
// focus. On page 1, any focus other than the name field means the phone field.
void ContactScreen::keyErase(QWidget *focus, int type, int key)
{
    QWidget *field = nullptr;
    const int page = currentPage();
    if (page == 0)
        field = ui.lineEdit;
    else if (page == 1)
        field = focus == ui.lineEdit_2 ? ui.lineEdit_2 : ui.lineEdit_3;
    else if (page == 2)
        field = ui.lineEdit_4;
    sendKey(field, type, key, QString());
    requestSnapshot();
}

void ContactScreen::keyFocusStep(QWidget *target, QWidget *focus, int type, int key)
{
    sendKey(target, type, key, QString());
    // This keeps the widget that had focus before the step, as the caller passed it in, not the
    // one that has it afterwards.
    pressedWidget = focus;
    if (type == QEvent::KeyPress)
        requestSnapshot();
}

void ContactScreen::keyCaret(QWidget *focus, int type, int key)
{
    sendKey(focus, type, key, QString());
    if (type == QEvent::KeyPress && focus->metaObject()->className() == QByteArray("QLineEdit"))
        requestSnapshot();
}

// Keys go straight to the table, so the list can be moved while the search field has focus.
void ContactScreen::keyList(int type, int key)
{
    if (currentPage() == 0)
        sendKey(ui.tableView, type, key, QString());
    if (type == QEvent::KeyPress)
        requestSnapshot();
}

// Acts on release, so holding the key down does nothing yet. A null button means the key has no
// function on that page; on page 1, for example, page1 is clicked if given.
void ContactScreen::keySoftKey(bool press, QAbstractButton *page0, QAbstractButton *page1, QAbstractButton *page2)
{
    if (press)
        return;
    const int page = currentPage();
    QAbstractButton *button = page == 0 ? page0 : page == 1 ? page1 : page == 2 ? page2 : nullptr;
    if (button)
        button->click();
}

void ContactScreen::keyText(const KEYEVENT &event, QWidget *focus, int type)
{
    const int result = mapMultiTapKey(event);
    // Keeps the low 16 bits as one character: 0x41 gives 'A', and so would 0x10041.
    const QChar ch(ushort(result & 0xFFFF));
    const int page = currentPage();
    // Stays false when the field's character test rejects the key, so a refused character costs no
    // snapshot.
    bool sent = false;
    if (page == 0) {
        if (isNameChar(ch)) {
            sendKey(ui.lineEdit, type, result, QString(ch));
            sent = true;
        }
    } else if (page == 1) {
        // The same split as in keyErase: the name field must have focus to get the text, otherwise
        // it goes to the phone field under that field's own test.
        if (focus == ui.lineEdit_2) {
            if (isNameChar(ch)) {
                sendKey(ui.lineEdit_2, type, result, QString(ch));
                sent = true;
            }
        } else if (isPhoneChar(ch)) {
            sendKey(ui.lineEdit_3, type, result, QString(ch));
            sent = true;
        }
    } else if (page == 2) {
        if (isNumberChar(ch)) {
            sendKey(ui.lineEdit_4, type, result, QString(ch));
            sent = true;
        }
    }
    // The release is delivered too, but only the press asks for a picture, giving one request per
    // accepted stroke.
    if (sent && type == QEvent::KeyPress)
        requestSnapshot();
}
