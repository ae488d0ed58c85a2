// The screen channel's reader of a phone's RFB client messages: whatever a
// viewer sends, and however it is cut into reads, the reader yields the same
// messages, accounts for every byte (no framing lost), and holds no more than
// one message's fixed part and the kept cut text.
#include "rfbclientreader.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <cstdlib>

namespace {
void check(bool condition)
{
    if (!condition)
        abort();
}

// Bytes the message took on the wire.
quint64 wireLength(const RfbClientReader::Message &m)
{
    quint64 n = quint64(RfbClientReader::fixedSize(m.firstByte));
    if (m.type == RfbClientReader::SetEncodings)
        n += quint64(m.encodingCount) * 4;
    if (m.type == RfbClientReader::ClientCutText)
        n += m.cutLength;
    return n;
}

struct Outcome
{
    QList<RfbClientReader::Message> messages;
    bool partial = false;
};

Outcome readAll(const QByteArray &stream, const uint8_t *cuts, size_t cutCount)
{
    Outcome o;
    RfbClientReader reader;
    quint64 consumed = 0;
    int pos = 0;
    size_t c = 0;
    while (pos < stream.size()) {
        const int step = cutCount ? 1 + cuts[c++ % cutCount] : stream.size();
        reader.feed(stream.mid(pos, step));
        pos += qMin(step, stream.size() - pos);
        check(reader.buffered() <= 20 + RfbClientReader::MaxCutText);
        RfbClientReader::Message m;
        while (reader.next(m)) {
            check(m.cutText.size() <= RfbClientReader::MaxCutText);
            check(quint64(m.cutText.size()) <= m.cutLength);
            check(int(m.type) == int(m.firstByte) || m.type == RfbClientReader::Unknown);
            consumed += wireLength(m);
            o.messages.append(m);
        }
        check(consumed <= quint64(pos));
        check(reader.inMessage() || consumed == quint64(pos));
    }
    o.partial = reader.inMessage();
    return o;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // First byte: how many of the following bytes give the cut points.
    const size_t cutCount = qMin<size_t>(data[0] % 16, size - 1);
    const uint8_t *cuts = data + 1;
    const QByteArray stream(reinterpret_cast<const char *>(data + 1 + cutCount), int(size - 1 - cutCount));

    const Outcome whole = readAll(stream, nullptr, 0);
    const Outcome pieces = readAll(stream, cuts, cutCount);
    check(whole.partial == pieces.partial);
    check(whole.messages.size() == pieces.messages.size());
    for (int i = 0; i < whole.messages.size(); ++i) {
        const auto &a = whole.messages[i];
        const auto &b = pieces.messages[i];
        check(a.type == b.type && a.firstByte == b.firstByte);
        check(a.cutText == b.cutText && a.cutLength == b.cutLength && a.encodingCount == b.encodingCount);
        check(a.key.key == b.key.key && a.key.downFlag == b.key.downFlag);
        check(a.pointer.x == b.pointer.x && a.pointer.y == b.pointer.y && a.pointer.buttonMask == b.pointer.buttonMask);
        check(a.request.width == b.request.width && a.request.height == b.request.height);
    }
    return 0;
}
