// The application-protocol reader: whatever bytes an application sends, and
// however they are cut into reads, the reader yields the same whole messages,
// never a body other than the header states, never more than the limit. The
// messages then go through the server's dispatcher and command handlers as
// from a registered application (any channel, code and session id).
#include "cappclient.h"
#include "qmsgheader.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QList>

#include <cstdint>
#include <cstdlib>

namespace {
void check(bool condition)
{
    if (!condition)
        abort();
}

struct Outcome
{
    QList<QMsgMessage> messages;
    bool failed = false;
};

Outcome readAll(const QByteArray &stream, quint32 limit, const uint8_t *cuts, size_t cutCount)
{
    Outcome o;
    QMsgReader reader(limit);
    int pos = 0;
    size_t c = 0;
    while (pos < stream.size()) {
        const int step = cutCount ? 1 + cuts[c++ % cutCount] : stream.size();
        reader.feed(stream.mid(pos, step));
        pos += step;
        QMsgMessage m;
        while (reader.next(m)) {
            check(m.header.msgLength <= limit);
            check(quint32(m.body.size()) == m.header.msgLength);
            const QByteArray sid = QMsg::sessionIdOf(m.header, m.body);
            const QByteArray payload = QMsg::payloadOf(m.header, m.body);
            check(sid.size() <= m.body.size() && !sid.contains('\0'));
            check(m.body.startsWith(sid));
            check(payload.size() <= m.body.size());
            if (m.header.SessionLength < quint32(m.body.size()))
                check(payload.size() == m.body.size() - int(m.header.SessionLength));
            else
                check(payload.isEmpty());
            check(QMsg::decodeHeader(QMsg::encodeHeader(m.header).constData()).msgLength == m.header.msgLength);
            o.messages.append(m);
        }
        check(reader.pending() >= 0);
        check(reader.pending() < QMSG_HEADER_SIZE + int(limit) + 1 + step);
        if (reader.failed()) {
            o.failed = true;
            break;
        }
    }
    return o;
}
}

void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

CAppClient &client()
{
    static int argc = 1;
    static char name[] = "fuzz_appprotocol";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static CAppClient *c = [] {
        qInstallMessageHandler(quiet);
        return new CAppClient;
    }();
    return *c;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    // First byte: the limit (a registration's or a small one); second: how
    // many of the following bytes give the cut points.
    const quint32 limit = (data[0] & 1) ? 1024 : 64;
    const size_t cutCount = qMin<size_t>(data[1] % 16, size - 2);
    const uint8_t *cuts = data + 2;
    const QByteArray stream(reinterpret_cast<const char *>(data + 2 + cutCount), int(size - 2 - cutCount));

    const Outcome whole = readAll(stream, limit, nullptr, 0);
    const Outcome pieces = readAll(stream, limit, cuts, cutCount);
    check(whole.failed == pieces.failed);
    check(whole.messages.size() == pieces.messages.size());
    for (int i = 0; i < whole.messages.size(); ++i) {
        check(whole.messages[i].body == pieces.messages[i].body);
        check(whole.messages[i].header.Msg == pieces.messages[i].header.Msg);
    }
    CAppClient &c = client();
    for (const QMsgMessage &m : whole.messages) {
        c.accepted = true;
        c.AppId = 2;
        c.rxItem.header = m.header;
        c.rxItem.body = m.body;
        c.dispatchMessage();
        c.rxItem.clear();
    }
    return 0;
}
