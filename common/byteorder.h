#ifndef BYTEORDER_H
#define BYTEORDER_H

#include <QByteArray>
#include <QtEndian>

// Conversions between host order and the big-endian order of the phones' wire.
inline quint32 hostToNet32(quint32 v) { return qToBigEndian(v); }
inline quint16 hostToNet16(quint16 v) { return qToBigEndian(v); }
inline quint32 netToHost32(quint32 v) { return qFromBigEndian(v); }
inline quint16 netToHost16(quint16 v) { return qFromBigEndian(v); }

// Reading and writing big-endian numbers in byte buffers.
inline quint32 readBE32(const char *p) { return qFromBigEndian<quint32>(p); }
inline quint16 readBE16(const char *p) { return qFromBigEndian<quint16>(p); }
inline void appendBE32(QByteArray &out, quint32 v)
{
    char b[4];
    qToBigEndian(v, b);
    out.append(b, 4);
}
inline void appendBE16(QByteArray &out, quint16 v)
{
    char b[2];
    qToBigEndian(v, b);
    out.append(b, 2);
}

#endif
