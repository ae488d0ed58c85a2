#include "trace.h"

#include "text8bit.h"

#include <QMetaObject>
#include <QObject>
#include <QtGlobal>

#include <charconv>

std::atomic<TraceStream::Filter> TraceStream::s_filter{nullptr};

namespace {
// A line feed or carriage return inside an item would start a forged line
// in the log: control characters are written as "\xNN". The tab, which
// separates the line's fields, is kept.
bool isEscaped(ushort u)
{
    return (u < 0x20 && u != '\t') || u == 0x7f;
}

void appendEscape(QString &out, ushort u)
{
    static const char Hex[] = "0123456789abcdef";
    const char escape[] = {'\\', 'x', Hex[(u >> 4) & 0xf], Hex[u & 0xf]};
    out.append(QLatin1String(escape, 4));
}

// The file's name without its folder and extension.
QLatin1String sourceName(const char *file)
{
    const char *name = file;
    for (const char *p = file; *p; ++p) {
        if (*p == '/' || *p == '\\')
            name = p + 1;
    }
    int size = int(qstrlen(name));
    for (int i = size - 1; i > 0; --i) {
        if (name[i] == '.') {
            size = i;
            break;
        }
    }
    return QLatin1String(name, size);
}
}

// Items are appended straight to the line: a connection traces a few dozen
// lines, and a temporary string per item cost more than the writing.
TraceStream::TraceStream(QtMsgType type, int tag, const char *file, const char *func, int line)
    : m_type(type)
    , m_on(enabled(type, tag))
{
    if (!m_on)
        return;
    m_text.reserve(160);
    *this << "[" << tag << "]" << "\t";
    const QLatin1String name = sourceName(file);
    m_text += QLatin1String("src\\");
    textItem(name.data(), name.size(), EightBit);
    *this << func << "(" << line << ")\t";
}

TraceStream::~TraceStream()
{
    if (!m_on)
        return;
    // Handed on as a message of the default category, as QMessageLogger
    // would, without a round trip through UTF-8 and a format.
    qt_message_output(m_type, QMessageLogContext(), m_text);
}

void TraceStream::item(const QString &text)
{
    const QChar *begin = text.constData();
    const QChar *end = begin + text.size();
    const QChar *from = begin;
    for (const QChar *p = begin; p != end; ++p) {
        if (!isEscaped(p->unicode()))
            continue;
        m_text.append(from, int(p - from));
        appendEscape(m_text, p->unicode());
        from = p + 1;
    }
    m_text.append(from, int(end - from));
    m_text += QLatin1Char(' ');
}

void TraceStream::latin1Item(const char *text, int size)
{
    const char *from = text;
    const char *end = text + size;
    for (const char *p = text; p != end; ++p) {
        if (!isEscaped(uchar(*p)))
            continue;
        m_text.append(QLatin1String(from, int(p - from)));
        appendEscape(m_text, uchar(*p));
        from = p + 1;
    }
    m_text.append(QLatin1String(from, int(end - from)));
    m_text += QLatin1Char(' ');
}

void TraceStream::textItem(const char *text, int size, Encoding encoding)
{
    if (isAscii(text, size))
        latin1Item(text, size);
    else
        item(encoding == Utf8 ? QString::fromUtf8(text, size) : from8Bit(text, size));
}

template <typename N>
void TraceStream::numberItem(N n, int base)
{
    char digits[40];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, n, base);
    latin1Item(digits, int(r.ptr - digits));
}

void TraceStream::quoted(const QString &value)
{
    m_text += QLatin1Char('"');
    item(value);
    m_text.insert(m_text.size() - 1, QLatin1Char('"'));
}

// Literals are the program's own (UTF-8 sources); byte arrays carry the
// suite's 8-bit text. Plain ASCII is the same in both.
TraceStream &TraceStream::operator<<(const char *text) { if (m_on) textItem(text, int(qstrlen(text)), Utf8); return *this; }
TraceStream &TraceStream::operator<<(const QByteArray &text) { if (m_on) textItem(text.constData(), text.size(), EightBit); return *this; }
TraceStream &TraceStream::operator<<(const QString &value)
{
    if (m_on)
        quoted(value);
    return *this;
}
TraceStream &TraceStream::operator<<(QChar c)
{
    if (!m_on)
        return *this;
    m_text += QLatin1Char('\'');
    if (isEscaped(c.unicode()))
        appendEscape(m_text, c.unicode());
    else
        m_text += c;
    m_text += QLatin1String("' ");
    return *this;
}
TraceStream &TraceStream::operator<<(char c) { if (m_on) latin1Item(&c, 1); return *this; }
TraceStream &TraceStream::operator<<(bool b) { if (m_on) m_text += b ? QLatin1String("true ") : QLatin1String("false "); return *this; }
TraceStream &TraceStream::operator<<(int n) { if (m_on) numberItem(n); return *this; }
TraceStream &TraceStream::operator<<(unsigned n) { if (m_on) numberItem(n); return *this; }
TraceStream &TraceStream::operator<<(long n) { if (m_on) numberItem(n); return *this; }
TraceStream &TraceStream::operator<<(unsigned long n) { if (m_on) numberItem(n); return *this; }
TraceStream &TraceStream::operator<<(long long n) { if (m_on) numberItem(n); return *this; }
TraceStream &TraceStream::operator<<(unsigned long long n) { if (m_on) numberItem(n); return *this; }
TraceStream &TraceStream::operator<<(double d) { if (m_on) item(QString::number(d)); return *this; }
TraceStream &TraceStream::operator<<(const void *p)
{
    if (m_on) {
        m_text += QLatin1String("0x");
        numberItem(quintptr(p), 16);
    }
    return *this;
}
TraceStream &TraceStream::operator<<(const QObject *object)
{
    if (!m_on)
        return *this;
    const QString address = QStringLiteral("0x") + QString::number(quintptr(object), 16);
    if (!object) {
        item(QStringLiteral("QObject(0x0)"));
        return *this;
    }
    QString text = QString::fromLatin1(object->metaObject()->className()) + QLatin1Char('(') + address;
    if (!object->objectName().isEmpty())
        text += QStringLiteral(", name = \"") + object->objectName() + QLatin1Char('"');
    item(text + QLatin1Char(')'));
    return *this;
}
