#include "phonemodel.h"

namespace PhoneModel {

int fromHwid(const QString &hwid)
{
    bool ok = false;
    int n = hwid.right(2).toInt(&ok);
    if (!ok)
        n = 0;
    switch (n) {
    case 0:
    case 6:
    case 21:
        return 1;
    case 25:
        return 2;
    case 24:
        return 3;
    case 27:
        return 4;
    case 26:
        return 5;
    default:
        return 0;
    }
}

int bytesPerPixel(int model)
{
    switch (model) {
    case 1:
        return 2;
    case 5:
        return 3;
    default:
        return 1;
    }
}

QRgb colourOf(const uchar *p, int model)
{
    switch (model) {
    case 1: {
        const int v = (p[0] << 8) | p[1];
        return qRgb((v >> 11) << 3, ((v >> 5) & 0x3f) << 2, (v & 0x1f) << 3);
    }
    case 5:
        return qRgb(p[0], p[1], p[2]);
    default: {
        const int level = 16 * qMin<int>(p[0], 15);
        return qRgb(level, level, level);
    }
    }
}

} // namespace PhoneModel
