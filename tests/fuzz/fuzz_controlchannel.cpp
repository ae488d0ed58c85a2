// The control channel's readers: the handshake lines (as the line reader cuts
// them) and the frame reader with its cookies. Whatever the phone sends and
// however it is cut into reads, the reader yields the same frames, keeps at
// most the bounded payload, and a cookie never reaches past its bounds.
#include "controlprotocol.h"

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <cstdlib>

using namespace ControlProtocol;

namespace {
void check(bool condition)
{
    if (!condition)
        abort();
}

void handshake(const QByteArray &input)
{
    Handshake h;
    int pos = 0;
    while (h.step() != Handshake::Done) {
        // As the session reads: at most LineBufferSize - 1 bytes, up to a line feed.
        QByteArray line(LineBufferSize, '\0');
        int n = 0;
        bool ok = false;
        while (pos < input.size() && n < LineBufferSize - 1) {
            line[n++] = input.at(pos++);
            if (line.at(n - 1) == '\n') {
                ok = true;
                break;
            }
        }
        const Handshake::Result r = h.addLine(line, ok);
        if (r != Handshake::NeedMore)
            break;
    }
    if (h.step() == Handshake::Done && *h.failure() == '\0') {
        check(h.model() >= 1 && h.model() <= 5);
        check(modelForHwid(h.hwid()) == h.model());
    }
}

QList<Frame> frames(const QByteArray &stream, const uint8_t *cuts, size_t cutCount)
{
    FrameReader reader;
    QList<Frame> out;
    int pos = 0;
    size_t c = 0;
    while (pos < stream.size()) {
        const int n = cutCount ? 1 + cuts[c++ % cutCount] : stream.size();
        reader.feed(stream.mid(pos, n));
        pos += n;
        Frame f;
        while (reader.next(f))
            out.append(f);
    }
    return out;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t cutCount = data[0] % 16;
    if (size < 1 + cutCount)
        return 0;
    const uint8_t *cuts = data + 1;
    const QByteArray stream(reinterpret_cast<const char *>(data + 1 + cutCount), int(size - 1 - cutCount));

    handshake(stream);

    const QList<Frame> whole = frames(stream, nullptr, 0);
    const QList<Frame> pieces = frames(stream, cuts, cutCount);
    check(whole.size() == pieces.size());
    for (int i = 0; i < whole.size(); ++i) {
        const Frame &f = whole.at(i);
        check(f.payload == pieces.at(i).payload && f.hdr.cmd == pieces.at(i).hdr.cmd);
        check(f.payload.size() == f.hdr.msglen && f.hdr.msglen <= MaxPayload && f.hdr.msglen >= 0);
        if (f.hdr.cmd == CMD_SET_COOKIE) {
            const Cookie cookie = parseCookie(f.payload);
            check(cookie.hdr.nameLen <= MaxCookieName && cookie.hdr.valueLen <= MaxCookieValue);
            check(cookie.data.size() == cookie.hdr.nameLen + cookie.hdr.valueLen);
            check(cookie.name.size() <= cookie.hdr.nameLen && cookie.value.size() <= cookie.hdr.valueLen);
        }
    }

    // What an application asks the phone to do stays within the command area.
    check(audioArea(stream).size() == CommandArea);
    control_hdr_t h;
    h.msglen = stream.size();
    check(encodeCommand(h, stream).size() <= CONTROL_HDR_SIZE + CommandArea);
    return 0;
}
