#include "trace.h"

#include <QMessageLogger>

TraceStream::TraceStream(QtMsgType type, int tag, const char *file, const char *func, int line)
    : m_type(type)
{
    m_text.reserve(160);
    *this << "[" << tag << "]" << "\t" << sourcePath(file) << func << "(" << line << ")\t";
}

TraceStream::~TraceStream()
{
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

TraceStream &TraceStream::operator<<(const char *text) { item(QString::fromUtf8(text)); return *this; }
TraceStream &TraceStream::operator<<(const QByteArray &text) { item(QString::fromUtf8(text)); return *this; }
TraceStream &TraceStream::operator<<(const QString &value)
{
    item(QLatin1Char('"') + value + QLatin1Char('"'));
    return *this;
}
TraceStream &TraceStream::operator<<(QChar c) { item(QString(QLatin1Char('\'')) + c + QLatin1Char('\'')); return *this; }
TraceStream &TraceStream::operator<<(char c) { item(QString(QLatin1Char(c))); return *this; }
TraceStream &TraceStream::operator<<(bool b) { item(b ? QStringLiteral("true") : QStringLiteral("false")); return *this; }
TraceStream &TraceStream::operator<<(int n) { item(QString::number(n)); return *this; }
TraceStream &TraceStream::operator<<(unsigned n) { item(QString::number(n)); return *this; }
TraceStream &TraceStream::operator<<(long n) { item(QString::number(n)); return *this; }
TraceStream &TraceStream::operator<<(unsigned long n) { item(QString::number(n)); return *this; }
TraceStream &TraceStream::operator<<(long long n) { item(QString::number(n)); return *this; }
TraceStream &TraceStream::operator<<(unsigned long long n) { item(QString::number(n)); return *this; }
TraceStream &TraceStream::operator<<(double d) { item(QString::number(d)); return *this; }
TraceStream &TraceStream::operator<<(const void *p)
{
    item(QStringLiteral("0x") + QString::number(quintptr(p), 16));
    return *this;
}
