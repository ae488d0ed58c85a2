#include "trace.h"

#include "text8bit.h"

#include <QMessageLogger>
#include <QMetaObject>
#include <QObject>

std::atomic<TraceStream::Filter> TraceStream::s_filter{nullptr};

TraceStream::TraceStream(QtMsgType type, int tag, const char *file, const char *func, int line)
    : m_type(type)
    , m_on(enabled(type, tag))
{
    if (!m_on)
        return;
    m_text.reserve(160);
    *this << "[" << tag << "]" << "\t" << sourcePath(file) << func << "(" << line << ")\t";
}

TraceStream::~TraceStream()
{
    if (!m_on)
        return;
    const QByteArray utf8 = m_text.toUtf8();
    QMessageLogger logger;
    if (m_type == QtWarningMsg)
        logger.warning("%s", utf8.constData());
    else
        logger.debug("%s", utf8.constData());
}

QByteArray TraceStream::sourcePath(const char *file)
{
    QByteArray path(file);
    const int slash = qMax(path.lastIndexOf('/'), path.lastIndexOf('\\'));
    QByteArray name = path.mid(slash + 1);
    const int dot = name.lastIndexOf('.');
    if (dot > 0)
        name.truncate(dot);
    return "src\\" + name;
}

namespace {
// A line feed or carriage return inside an item would start a forged line
// in the log: control characters are written as "\xNN". The tab, which
// separates the line's fields, is kept.
bool isEscaped(QChar c)
{
    const ushort u = c.unicode();
    return (u < 0x20 && u != '\t') || u == 0x7f;
}
}

void TraceStream::item(const QString &text)
{
    const QChar *begin = text.constData();
    const QChar *end = begin + text.size();
    const QChar *from = begin;
    for (const QChar *p = begin; p != end; ++p) {
        if (!isEscaped(*p))
            continue;
        m_text.append(from, int(p - from));
        m_text += QStringLiteral("\\x") + QString::number(p->unicode(), 16).rightJustified(2, QLatin1Char('0'));
        from = p + 1;
    }
    m_text.append(from, int(end - from));
    m_text += QLatin1Char(' ');
}

void TraceStream::quoted(const QString &value)
{
    m_text += QLatin1Char('"');
    item(value);
    m_text.insert(m_text.size() - 1, QLatin1Char('"'));
}

// Literals are the program's own (UTF-8 sources); byte arrays carry the
// suite's 8-bit text.
TraceStream &TraceStream::operator<<(const char *text) { if (m_on) item(QString::fromUtf8(text)); return *this; }
TraceStream &TraceStream::operator<<(const QByteArray &text) { if (m_on) item(from8Bit(text)); return *this; }
TraceStream &TraceStream::operator<<(const QString &value)
{
    if (m_on)
        quoted(value);
    return *this;
}
TraceStream &TraceStream::operator<<(QChar c) { if (m_on) item(QString(QLatin1Char('\'')) + c + QLatin1Char('\'')); return *this; }
TraceStream &TraceStream::operator<<(char c) { if (m_on) item(QString(QLatin1Char(c))); return *this; }
TraceStream &TraceStream::operator<<(bool b) { if (m_on) item(b ? QStringLiteral("true") : QStringLiteral("false")); return *this; }
TraceStream &TraceStream::operator<<(int n) { if (m_on) item(QString::number(n)); return *this; }
TraceStream &TraceStream::operator<<(unsigned n) { if (m_on) item(QString::number(n)); return *this; }
TraceStream &TraceStream::operator<<(long n) { if (m_on) item(QString::number(n)); return *this; }
TraceStream &TraceStream::operator<<(unsigned long n) { if (m_on) item(QString::number(n)); return *this; }
TraceStream &TraceStream::operator<<(long long n) { if (m_on) item(QString::number(n)); return *this; }
TraceStream &TraceStream::operator<<(unsigned long long n) { if (m_on) item(QString::number(n)); return *this; }
TraceStream &TraceStream::operator<<(double d) { if (m_on) item(QString::number(d)); return *this; }
TraceStream &TraceStream::operator<<(const void *p)
{
    if (m_on)
        item(QStringLiteral("0x") + QString::number(quintptr(p), 16));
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
