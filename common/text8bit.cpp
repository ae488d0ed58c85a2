#include "text8bit.h"

#include <QTextCodec>

namespace {
QTextCodec *codec()
{
    static QTextCodec *const c = QTextCodec::codecForName("windows-1251");
    return c;
}
}

QByteArray to8Bit(const QString &text)
{
    QTextCodec *c = codec();
    return c ? c->fromUnicode(text) : text.toLatin1();
}

QString from8Bit(const QByteArray &bytes)
{
    QTextCodec *c = codec();
    return c ? c->toUnicode(bytes) : QString::fromLatin1(bytes);
}

QString from8Bit(const char *bytes, int size)
{
    return from8Bit(QByteArray::fromRawData(bytes, size));
}
