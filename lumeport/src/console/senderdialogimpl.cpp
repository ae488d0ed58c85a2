/*
 * Lets an operator type, load or save a message and put it on the control or RFB queue of the
 * server. The combo box index is the mode shared by all paths: it decides whether the editor holds
 * plain text or hex digits. Sending passes the fields through buildItem(), which picks the queue
 * and fills the header, and then hands the item to CQueueManager. Loading turns file bytes into
 * hex with hexLines(), and saving turns the hex back into bytes.
 */
#include "senderdialogimpl.h"

#include "controlprotocol.h"
#include "cqueueitem.h"
#include "cqueuemanager.h"
#include "criticalbox.h"
#include "highlighter.h"
#include "startup.h"
#include "text8bit.h"
#include "trace.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QTextCursor>
#include <QTextStream>

namespace {
constexpr quint16 MsgRawRfb = 7;
// A message file is typed or pasted by hand; a larger file is no message and
// would only fill the editor.
constexpr qint64 MaxFileBytes = 4 * 1024 * 1024;
}

SenderDialogImpl::SenderDialogImpl(QWidget *parent, Qt::WindowFlags flags, int channel, int purpose)
    : QDialog(parent, flags)
    , m_Channel(channel)
    , m_Purpose(purpose)
{
    setupUi(this);
    // The order of these entries must match TextMode, BinaryMode and BinaryImageMode, because the
    // index is used as the mode. They are added before the signal is connected, since the first
    // one moves the index from -1 to 0 and would call slt_IndexChanged() while there is no
    // highlighter.
    comboBox_1->addItem(tr("Text"));
    comboBox_1->addItem(tr("Binary"));
    comboBox_1->addItem(tr("Binary Image"));
    m_Highlighter = new Highlighter(textEdit_1->document());
    m_Highlighter->setMode(false);

    connect(comboBox_1, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &SenderDialogImpl::slt_IndexChanged);
    connect(SendButton, &QPushButton::clicked, this, &SenderDialogImpl::slt_SendButton);
    connect(toolButton_1, &QToolButton::clicked, this, &SenderDialogImpl::slotLoad);
    connect(toolButton_2, &QToolButton::clicked, this, &SenderDialogImpl::slotSave);
    connect(textEdit_1, &QTextEdit::textChanged, this, &SenderDialogImpl::slt_TextChanged);

    if (m_Channel == 1)
        setWindowTitle(windowTitle() + tr(" (RFB channel)"));
    else if (m_Channel == 0)
        setWindowTitle(windowTitle() + tr(" (Control channel)"));
    // Set after textChanged is connected, so the preset text also enables the tool buttons.
    if (m_Purpose == 1) {
        if (m_Channel == 1)
            textEdit_1->setPlainText(tr("Close RFB channel"));
        else if (m_Channel == 0)
            textEdit_1->setPlainText(tr("Close Control channel"));
    }
}

SenderDialogImpl::~SenderDialogImpl()
{
    TRACE(0, "");
    // The destructor body runs before the base class deletes the child widgets, so the editor's
    // document still exists here.
    delete m_Highlighter;
}

// Works only from its arguments. The body and header are filled in once a queue is chosen, so
// after NoQueue the item holds no part of the message.
SenderDialogImpl::Target SenderDialogImpl::buildItem(int channel, int purpose, int mode, const QString &session,
                                                     const QString &application, const QString &text,
                                                     CQueueItem &item)
{
    item.clear();
    const QByteArray sessionId = to8Bit(session.trimmed());
    bool ok = false;
    // Anything but a decimal integer, an empty field included, gives application 0.
    int appId = application.toInt(&ok, 10);
    if (!ok)
        appId = 0;

    QByteArray payload;
    switch (mode) {
    case TextMode:
        payload = to8Bit(text);
        break;
    case BinaryMode:
        // fromHex() skips characters that are not hex digits, so the spaces and line breaks made
        // by hexLines() do no harm.
        payload = QByteArray::fromHex(to8Bit(text));
        break;
    case BinaryImageMode: {
        QDataStream out(&payload, QIODevice::WriteOnly);
        out.setVersion(QDataStream::Qt_4_5);
        out.setByteOrder(QDataStream::BigEndian);
        // Eight zero bytes go ahead of the image data: the hex text "01 02" gives a payload of 10
        // bytes.
        out << qint32(0) << qint32(0);
        if (out.status() != QDataStream::Ok) {
            TRACE_W(1, "") << "Error of writing data to output stream...";
            return NoQueue;
        }
        // Nothing may be written through the stream after this, as its position stays at 8 and
        // would overwrite the appended bytes.
        payload += QByteArray::fromHex(to8Bit(text));
        break;
    }
    default:
        return NoQueue;
    }

    quint16 msg = 0;
    Target target = NoQueue;
    // The control channel takes binary for purpose 0 and text for purpose 1, and refuses other
    // pairs. Channel 1 accepts the three modes whatever the purpose, and the mode selects the
    // message number.
    if (channel == 0 && purpose == 0 && mode == BinaryMode) {
        msg = ControlProtocol::MSG_RAWCONTROL;
        target = ControlQueue;
    } else if (channel == 0 && purpose == 1 && mode == TextMode) {
        msg = ControlProtocol::MSG_STOPCONTROL;
        target = ControlQueue;
    } else if (channel == 1) {
        target = RfbQueue;
        msg = mode == TextMode ? 0 : mode == BinaryMode ? MsgRawRfb : quint16(FRAMEBUFFERUPDATE);
    }
    if (target == NoQueue)
        return NoQueue;

    item.body = sessionId + payload;
    // The length counts the session id too: a 4-byte id with a 10-byte payload gives msgLength 14
    // and SessionLength 4, which marks where the payload begins.
    item.header.msgLength = quint32(item.body.size());
    item.header.appID = quint32(appId);
    item.header.SessionLength = quint32(sessionId.size());
    item.header.Channel = quint8(channel);
    item.header.setType = 0;
    item.header.Msg = msg;
    return target;
}

void SenderDialogImpl::slt_SendButton()
{
    // Hand-made bytes reach a phone only when the server runs in debug mode.
    if (!debugMode) {
        TRACE_W(1, "") << "Custom messages are sent only in debug mode";
        return;
    }
    CQueueItem item;
    const Target target = buildItem(m_Channel, m_Purpose, comboBox_1->currentIndex(), lineEdit_1->text(),
                                    lineEdit_2->text(), textEdit_1->toPlainText(), item);
    if (target == NoQueue)
        return;
    const bool queued = target == ControlQueue ? CQueueManager::sendControlMsg(item) : CQueueManager::sendRFBMsg(item);
    if (!queued)
        TRACE_W(1, lineEdit_1->text().trimmed())
            << "Impossible to send message" << "Application" << int(item.header.appID) << "Channel" << m_Channel;
}

// Writes two digits per byte, 16 bytes to a row; the 17th byte starts the second row.
QString SenderDialogImpl::hexLines(const QByteArray &bytes)
{
    QString out;
    out.reserve(bytes.size() * 3);
    for (int i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            out += (i % 16 == 0) ? QStringLiteral(" \n") : QStringLiteral(" ");
        // Without the cast, bytes from 0x80 up would be sign-extended where char is signed.
        // Padding turns 0x0a into "0a", keeping the digit pairs intact for fromHex().
        out += QString::number(quint8(bytes.at(i)), 16).rightJustified(2, QLatin1Char('0'));
    }
    return out;
}

bool SenderDialogImpl::loadFile(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        const QString text = tr("Cannot read file %1:\n%2.").arg(fileName, file.errorString());
        // Without a display the error goes to the trace, as a modal box would wait for a click.
        if (isHeadless())
            TRACE_W(1, "") << text;
        else
            QMessageBox::warning(this, tr("Lumeport"), text);
        return false;
    }
    // A file of exactly 4194304 bytes is still accepted.
    if (file.size() > MaxFileBytes) {
        TRACE_W(1, "") << "File larger than" << int(MaxFileBytes) << "bytes:" << fileName;
        return false;
    }
    if (comboBox_1->currentIndex() == TextMode) {
        QTextStream in(&file);
        textEdit_1->setPlainText(in.readAll());
        return true;
    }
    QByteArray bytes;
    bytes.reserve(int(file.size()));
    QDataStream in(&file);
    in.setVersion(QDataStream::Qt_4_5);
    in.setByteOrder(QDataStream::BigEndian);
    while (!in.atEnd()) {
        quint8 byte = 0;
        in >> byte;
        // Leaves before the editor is touched, so a failed read keeps the old text.
        if (in.status() != QDataStream::Ok) {
            TRACE_W(0, "") << "Error of reading binary file. Bytes were read " << bytes.size();
            return false;
        }
        bytes.append(char(byte));
    }
    textEdit_1->setPlainText(hexLines(bytes));
    // Called directly to give the hex its look while the combo box keeps its index, so in Binary
    // Image mode a later send still adds the eight zero bytes.
    slt_IndexChanged(BinaryMode);
    return true;
}

bool SenderDialogImpl::saveFile(const QString &fileName)
{
    QFile file(fileName);
    const bool text = comboBox_1->currentIndex() == TextMode;
    // The Text flag lets line ends follow the platform; in the other modes it could turn a 0a byte
    // into two bytes.
    if (!file.open(text ? QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text
                        : QIODevice::WriteOnly | QIODevice::Truncate)) {
        const QString message = tr("Cannot write file %1:\n%2.").arg(fileName, file.errorString());
        if (isHeadless())
            TRACE_W(1, "") << message;
        else
            QMessageBox::warning(this, tr("Lumeport"), message);
        return false;
    }
    if (text) {
        QTextStream out(&file);
        out << textEdit_1->toPlainText();
        return true;
    }
    // Only the bytes in the editor are saved; the zero prefix of Binary Image belongs to
    // buildItem().
    const QByteArray bytes = QByteArray::fromHex(to8Bit(textEdit_1->toPlainText()));
    QDataStream out(&file);
    out.setVersion(QDataStream::Qt_4_5);
    out.setByteOrder(QDataStream::BigEndian);
    for (char c : bytes)
        out << quint8(c);
    if (out.status() != QDataStream::Ok) {
        TRACE_W(0, "") << "Error of saving binary file";
        return false;
    }
    return true;
}

void SenderDialogImpl::slotLoad()
{
    if (isHeadless())
        return;
    const QString fileName = QFileDialog::getOpenFileName(this, tr("Open file"), QCoreApplication::applicationDirPath(),
                                                          tr("All files (*.*)"));
    // An empty name means the dialog was cancelled.
    if (!fileName.isEmpty())
        loadFile(fileName);
}

void SenderDialogImpl::slotSave()
{
    if (isHeadless())
        return;
    const QString fileName = QFileDialog::getSaveFileName(this, tr("Save to file"), QCoreApplication::applicationDirPath(),
                                                          tr("All files (*)"));
    if (!fileName.isEmpty())
        saveFile(fileName);
}

void SenderDialogImpl::slt_TextChanged()
{
    const bool any = !textEdit_1->toPlainText().isEmpty();
    toolButton_2->setEnabled(any);
    toolButton_3->setEnabled(any);
    toolButton_7->setEnabled(any);
}

void SenderDialogImpl::slt_IndexChanged(int index)
{
    // The font applies to the selection, so the whole text is selected first; moving the cursor to
    // the start then drops the selection.
    textEdit_1->selectAll();
    const bool binary = index == BinaryMode;
    m_Highlighter->setMode(binary);
    QFont font(binary ? QStringLiteral("Lucida Console") : QStringLiteral("MS Shell Dlg2"), 10, QFont::Normal, false);
    textEdit_1->setCurrentFont(font);
    QTextCursor cursor = textEdit_1->textCursor();
    cursor.movePosition(QTextCursor::Start);
    textEdit_1->setTextCursor(cursor);
}
