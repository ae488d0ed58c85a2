/*
 * Checks how the custom-message dialog turns its input into queue items and passes them to a
 * session's queue. The static buildItem is driven from a table without a dialog. The other tests
 * construct a SenderDialogImpl, set its widgets from code and call its file methods or slot
 * directly. The last test also works on process-wide state, namely the control session registry,
 * the control queues and debugMode, and has to put it back at its end.
 */
#include "controlprotocol.h"
#include "cqueueitem.h"
#include "cqueuemanager.h"
#include "ctcpserver.h"
#include "senderdialogimpl.h"
#include "startup.h"

#include <QTemporaryDir>
#include <QtTest>

using Target = SenderDialogImpl::Target;
// Lets QTest store a Target in a table column and QFETCH it back.
Q_DECLARE_METATYPE(SenderDialogImpl::Target)

// The custom-message sender: which item each combination of channel,
// purpose and mode queues, hexadecimal decoding, files, and the queues.
class tst_SenderDialog : public QObject
{
    Q_OBJECT

private slots:
    void buildItem_data();
    void buildItem();
    void startState_data();
    void startState();
    void binaryFilesRoundTrip();
    void sendQueuesOnlyForLiveSessionsInDebugMode();
};

// Channel 0 is the control channel and 1 the RFB channel; purpose 0 sends and 1 closes; mode 0 is
// plain text, 1 hexadecimal bytes and 2 an image. In NoQueue rows the msg, appId and body columns
// are fillers that buildItem() never compares.
void tst_SenderDialog::buildItem_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("purpose");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("session");
    QTest::addColumn<QString>("application");
    QTest::addColumn<QString>("text");
    QTest::addColumn<Target>("target");
    QTest::addColumn<int>("msg");
    QTest::addColumn<int>("appId");
    QTest::addColumn<QByteArray>("body");

    const QString s = QStringLiteral("10.0.0.1:5000");
    // Expected bodies start with the session name itself, followed by the payload.
    const QByteArray b = s.toLatin1();
    QTest::newRow("control text send: nothing") << 0 << 0 << 0 << s << "" << "hello" << SenderDialogImpl::NoQueue << 0 << 0 << QByteArray();
    QTest::newRow("control close text") << 0 << 1 << 0 << s << "" << "Close Control channel" << SenderDialogImpl::ControlQueue
                                        << int(ControlProtocol::MSG_STOPCONTROL) << 0 << (b + "Close Control channel");
    // Closing works from text mode only; the same purpose in binary mode queues nothing.
    QTest::newRow("control close binary: nothing") << 0 << 1 << 1 << s << "" << "0a" << SenderDialogImpl::NoQueue << 0 << 0 << QByteArray();
    // Spaces, line breaks and letter case do not matter: the text gives the three bytes 0a 1b ff.
    QTest::newRow("control raw binary") << 0 << 0 << 1 << s << "" << "0a 1B\nff" << SenderDialogImpl::ControlQueue
                                        << int(ControlProtocol::MSG_RAWCONTROL) << 0 << (b + QByteArray::fromHex("0a1bff"));
    QTest::newRow("control image: nothing") << 0 << 0 << 2 << s << "" << "00" << SenderDialogImpl::NoQueue << 0 << 0 << QByteArray();
    // Blanks around the session are dropped before it enters the body: "abc" plus "x" makes a
    // msgLength of 4 and a SessionLength of 3.
    QTest::newRow("session trimmed") << 0 << 1 << 0 << "  abc  " << "" << "x" << SenderDialogImpl::ControlQueue
                                     << int(ControlProtocol::MSG_STOPCONTROL) << 0 << QByteArray("abcx");
    QTest::newRow("screen text: type 0") << 1 << 0 << 0 << s << "4" << "hi" << SenderDialogImpl::RfbQueue << 0 << 4 << (b + "hi");
    // An application that is not a number does not stop the message; it goes out with appID 0.
    QTest::newRow("application not a number") << 1 << 0 << 0 << s << "x12" << "hi" << SenderDialogImpl::RfbQueue << 0 << 0 << (b + "hi");
    // An odd count of digits is filled up with a zero in front, not at the end: "abc" becomes 0a
    // bc.
    QTest::newRow("screen raw, odd digits") << 1 << 0 << 1 << s << "" << "abc" << SenderDialogImpl::RfbQueue << 7 << 0
                                            << (b + QByteArray::fromHex("0abc"));
    // Blanks do not separate bytes. The digits are joined first, so "1 2 3" becomes 123 and then
    // 01 23, not 01 02 03.
    QTest::newRow("digits apart") << 1 << 0 << 1 << s << "" << "1 2 3" << SenderDialogImpl::RfbQueue << 7 << 0
                                  << (b + QByteArray::fromHex("0123"));
    // Characters that are no hex digits are skipped, which leaves no image data, yet the eight
    // zero bytes in front of an image are still queued.
    QTest::newRow("screen image of no digits") << 1 << 0 << 2 << s << "" << "xyz" << SenderDialogImpl::RfbQueue << 3 << 0
                                               << (b + QByteArray(8, '\0'));
    // 13 bytes of session, 8 zero bytes and 2 image bytes: a body of 23.
    QTest::newRow("screen image") << 1 << 0 << 2 << s << "" << "89 50" << SenderDialogImpl::RfbQueue << 3 << 0
                                  << (b + QByteArray(8, '\0') + "\x89\x50");
    QTest::newRow("other channel: nothing") << 2 << 0 << 0 << s << "" << "x" << SenderDialogImpl::NoQueue << 0 << 0 << QByteArray();
}

void tst_SenderDialog::buildItem()
{
    QFETCH(int, channel);
    QFETCH(int, purpose);
    QFETCH(int, mode);
    QFETCH(QString, session);
    QFETCH(QString, application);
    QFETCH(QString, text);
    QFETCH(Target, target);
    QFETCH(QByteArray, body);

    CQueueItem item;
    // The return value names the queue; the item is filled through the reference.
    QCOMPARE(SenderDialogImpl::buildItem(channel, purpose, mode, session, application, text, item), target);
    if (target == SenderDialogImpl::NoQueue)
        return;
    QTEST(int(item.header.Msg), "msg");
    QTEST(int(item.header.appID), "appId");
    QCOMPARE(item.body, body);
    // msgLength counts session and payload together, while SessionLength marks where the payload
    // begins.
    QCOMPARE(int(item.header.msgLength), body.size());
    QCOMPARE(int(item.header.SessionLength), session.trimmed().size());
    QCOMPARE(int(item.header.Channel), channel);
    QCOMPARE(int(item.header.setType), 0);
    QCOMPARE(item.recipient(), session.trimmed());
}

void tst_SenderDialog::startState_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("purpose");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");

    QTest::newRow("screen send") << 1 << 0 << "Send custom message : (RFB channel)" << "";
    QTest::newRow("control send") << 0 << 0 << "Send custom message : (Control channel)" << "";
    QTest::newRow("control close") << 0 << 1 << "Send custom message : (Control channel)" << "Close Control channel";
}

// Builds the dialog without showing it; channel and purpose alone decide the title and the initial
// text.
void tst_SenderDialog::startState()
{
    QFETCH(int, channel);
    QFETCH(int, purpose);
    QFETCH(QString, text);
    SenderDialogImpl dialog(nullptr, Qt::WindowFlags(), channel, purpose);
    QTEST(dialog.windowTitle(), "title");
    QCOMPARE(dialog.textEdit_1->toPlainText(), text);
    QCOMPARE(dialog.comboBox_1->count(), 3);
    QCOMPARE(dialog.comboBox_1->currentIndex(), 0);
    QCOMPARE(dialog.toolButton_2->isEnabled(), !text.isEmpty());
    QCOMPARE(dialog.toolButton_3->isEnabled(), !text.isEmpty());
    // Unlike the two buttons above, this one starts enabled even when there is no text. It is
    // disabled only once the text has been emptied, as checked below.
    QCOMPARE(dialog.toolButton_7->isEnabled(), true);
    // Text goes in first so that clear() is a real change from some text to none, also in the rows
    // that start empty.
    dialog.textEdit_1->setPlainText(QStringLiteral("x"));
    QVERIFY(dialog.toolButton_2->isEnabled());
    dialog.textEdit_1->clear();
    QVERIFY(!dialog.toolButton_7->isEnabled());
}

void tst_SenderDialog::binaryFilesRoundTrip()
{
    QTemporaryDir dir;
    QByteArray bytes;
    // 17 bytes are one more than a line of the dump holds, so the line break is tested too. The
    // values run from 0 to 16 * 15 = 240, or f0.
    for (int i = 0; i < 17; ++i)
        bytes.append(char(i * 15));
    const QString in = dir.filePath(QStringLiteral("in.bin"));
    QFile f(in);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();

    SenderDialogImpl dialog(nullptr, Qt::WindowFlags(), 1, 0);
    // Image mode is chosen before loading, as loadFile() is expected to leave the mode alone.
    dialog.comboBox_1->setCurrentIndex(2);
    QVERIFY(dialog.loadFile(in));
    // Sixteen bytes a line, each followed by a blank even before the line break; the last byte of
    // the file has none.
    QCOMPARE(dialog.textEdit_1->toPlainText(),
             QStringLiteral("00 0f 1e 2d 3c 4b 5a 69 78 87 96 a5 b4 c3 d2 e1 \nf0"));
    QCOMPARE(dialog.comboBox_1->currentIndex(), 2);
    QCOMPARE(dialog.textEdit_1->currentFont().family(), QStringLiteral("Lucida Console"));

    const QString out = dir.filePath(QStringLiteral("out.bin"));
    // Saving decodes the dump back to bytes. The eight zero bytes of a queued image do not get
    // into the file, even in image mode.
    QVERIFY(dialog.saveFile(out));
    QFile g(out);
    QVERIFY(g.open(QIODevice::ReadOnly));
    QCOMPARE(g.readAll(), bytes);

    // A failed load must leave the text shown before in place.
    QVERIFY(!dialog.loadFile(dir.filePath(QStringLiteral("missing"))));
    QCOMPARE(dialog.textEdit_1->toPlainText().left(2), QStringLiteral("00"));
    // A file far beyond any hand-made message is refused, not shown.
    QFile huge(dir.filePath(QStringLiteral("huge.bin")));
    QVERIFY(huge.open(QIODevice::WriteOnly));
    // resize() gives the file its length, one byte over 4 MiB, without a buffer of that size here.
    QVERIFY(huge.resize(4 * 1024 * 1024 + 1));
    huge.close();
    QVERIFY(!dialog.loadFile(huge.fileName()));
    QCOMPARE(dialog.textEdit_1->toPlainText().left(2), QStringLiteral("00"));
}

void tst_SenderDialog::sendQueuesOnlyForLiveSessionsInDebugMode()
{
    const QString live = QStringLiteral("127.0.0.1:4000");
    {
        // The lock ends with this block, so it is not held while the dialog sends.
        QMutexLocker lock(&CTcpServer::controlSessionsMutex);
        CTcpServer::controlSessions.insert({live, QStringLiteral("SEP1")}, nullptr);
    }
    const quint64 queue = CQueueManager::openControlQueue(live);
    // Control channel with the closing purpose: the dialog already holds the text that makes a
    // MSG_STOPCONTROL.
    SenderDialogImpl dialog(nullptr, Qt::WindowFlags(), 0, 1);
    dialog.lineEdit_1->setText(QStringLiteral(" ") + live);

    debugMode = false;
    dialog.slt_SendButton();
    // The count is of waiting messages, not of open queues: it is 0 although the queue for this
    // session was opened above.
    QCOMPARE(CQueueManager::controlQueueCount(), 0);

    debugMode = true;
    dialog.slt_SendButton();
    QCOMPARE(CQueueManager::controlQueueCount(), 1);
    CQueueItem item;
    // Reading takes the message out of the queue, which is why the count is 0 again after the
    // refused send below.
    QVERIFY(CQueueManager::readControlMsg(live, item));
    QCOMPARE(int(item.header.Msg), int(ControlProtocol::MSG_STOPCONTROL));
    QCOMPARE(item.payload(), QByteArray("Close Control channel"));

    dialog.lineEdit_1->setText(QStringLiteral("10.1.1.1:1"));
    // Must be announced before the send. QTest also fails the test if the warning does not come,
    // so this proves the refusal was logged.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
        "slt_SendButton .*\"10\\.1\\.1\\.1:1\" -\t Impossible to send message Application 0 Channel 0 $")));
    dialog.slt_SendButton();
    QCOMPARE(CQueueManager::controlQueueCount(), 0);
    // Neither a successful nor a refused send clears the text.
    QCOMPARE(dialog.textEdit_1->toPlainText(), QStringLiteral("Close Control channel"));

    // The value from openControlQueue() is needed to close the queue again.
    CQueueManager::closeControlQueue(live, queue);
    QMutexLocker lock(&CTcpServer::controlSessionsMutex);
    CTcpServer::controlSessions.clear();
    debugMode = false;
}

// The dialog is a widget and needs the full application object, not the guiless one.
QTEST_MAIN(tst_SenderDialog)
#include "tst_senderdialog.moc"
