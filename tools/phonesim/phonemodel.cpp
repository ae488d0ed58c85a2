/*
 * Turns a pixel's wire bytes into a colour: two big-endian 5-6-5 bytes for model 1, three bytes
 * for model 5, otherwise one grey level capped at 15, giving 240 at most.
 */
#include "phonemodel.h"

namespace PhoneModel {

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
