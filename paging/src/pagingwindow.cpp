/*
 * Builds the desktop window around an info label, starts the server client and picks the phones'
 * status reports out of the incoming messages. A CMD_STATUS message on channel 0 is parsed and
 * emitted as sgn_StatusUpdate; all others go to the base class.
 */
#include "pagingwindow.h"

#include <QLabel>
#include <QVBoxLayout>

#include "byteorder.h"
#include "records.h"
#include "trace.h"

PagingWindow::PagingWindow(QWidget *parent, Qt::WindowFlags flags)
    : mainWdgtImpl(parent, flags)
{
    setWindowTitle(tr("Paging"));
    auto *layout = new QVBoxLayout(this);
    InfoLabel = new QLabel(this);
    InfoLabel->setObjectName(QStringLiteral("InfoLabel"));
    layout->addWidget(InfoLabel);
    layout->addStretch();
    setupFramework();
    startServerClient();
}

void PagingWindow::dispatchServerMessage()
{
    if (rxHeader.Channel == 0 && rxHeader.Msg == CMD_STATUS) {
        StatusUpdate();
        return;
    }
    mainWdgtImpl::dispatchServerMessage();
}

void PagingWindow::StatusUpdate()
{
    const QString session = rxSessionId();
    const QByteArray report = QMsg::payloadOf(rxHeader, rxBody);
    // The fixed offsets 12 and 16 are read below without another check, so this length test has to
    // come first.
    if (report.size() < CONTROL_HDR_SIZE) {
        TRACE_W(1, session) << "Error of reading data from input stream...";
        return;
    }
    // control_hdr_t: length, command, application, status, command requested.
    const qint32 status = qint32(readBE32(report.constData() + 12));
    const qint32 cmdRequested = qint32(readBE32(report.constData() + 16));
    emit sgn_StatusUpdate(int(rxHeader.appID), session, cmdRequested, status);
}
