#ifndef TEXT8BIT_H
#define TEXT8BIT_H

#include <QByteArray>
#include <QString>

// The suite's 8-bit text encoding on the wire, in logs and in phone data: windows-1251.
QByteArray to8Bit(const QString &text);
QString from8Bit(const QByteArray &bytes);
QString from8Bit(const char *bytes, int size);
// Whether the bytes are plain ASCII, the same in every encoding the suite uses.
bool isAscii(const char *bytes, int size);
// Appends the text's 8-bit form to the bytes.
void append8Bit(QByteArray &bytes, const QString &text);

#endif
