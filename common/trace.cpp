#include "trace.h"

#include <QMessageLogger>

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

void TraceStream::item(const QString &text)
{
    m_text += text;
    m_text += QLatin1Char(' ');
}

TraceStream &TraceStream::operator<<(const char *text) { if (m_on) item(QString::fromUtf8(text)); return *this; }
TraceStream &TraceStream::operator<<(const QByteArray &text) { if (m_on) item(QString::fromUtf8(text)); return *this; }
TraceStream &TraceStream::operator<<(const QString &value)
{
    if (m_on)
        item(QLatin1Char('"') + value + QLatin1Char('"'));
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
