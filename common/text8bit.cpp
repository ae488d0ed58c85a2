#include "text8bit.h"

#include <QTextCodec>

namespace {
QTextCodec *codec()
{
    static QTextCodec *const c = QTextCodec::codecForName("windows-1251");
    return c;
}

// Plain ASCII is the same in windows-1251: session ids, trace lines and
// most names skip the codec, which sets up a converter on every call.
bool isAscii(const QChar *text, int size)
{
    for (int i = 0; i < size; ++i) {
        if (text[i].unicode() >= 0x80)
            return false;
    }
    return true;
}

}

bool isAscii(const char *bytes, int size)
{
    for (int i = 0; i < size; ++i) {
        if (uchar(bytes[i]) >= 0x80)
            return false;
    }
    return true;
}

QByteArray to8Bit(const QString &text)
{
    if (!text.isEmpty() && isAscii(text.constData(), text.size()))
        return text.toLatin1();
    QTextCodec *c = codec();
    return c ? c->fromUnicode(text) : text.toLatin1();
}

void append8Bit(QByteArray &bytes, const QString &text)
{
    if (!isAscii(text.constData(), text.size())) {
        bytes += to8Bit(text);
        return;
    }
    // Plain ASCII straight in, without a converted copy.
    const int at = bytes.size();
    bytes.resize(at + text.size());
    char *out = bytes.data() + at;
    const QChar *in = text.constData();
    for (int i = 0; i < text.size(); ++i)
        out[i] = char(in[i].unicode());
}

QString from8Bit(const QByteArray &bytes)
{
    // Every byte, as the codec converts them (QString::fromLatin1 of a byte
    // array would stop at a NUL).
    if (!bytes.isEmpty() && isAscii(bytes.constData(), bytes.size()))
        return QString::fromLatin1(bytes.constData(), bytes.size());
    QTextCodec *c = codec();
    return c ? c->toUnicode(bytes) : QString::fromLatin1(bytes);
}

QString from8Bit(const char *bytes, int size)
{
    return from8Bit(QByteArray::fromRawData(bytes, size));
}
