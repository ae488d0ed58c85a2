/*
 * Derives a phone's model from its hardware id, and the pixel size from the model.
 */
#include "phonemodels.h"

int modelForHwid(const QString &hwid, int *number)
{
    bool ok = false;
    int n = hwid.right(2).toInt(&ok, 10);
    // An id ending in "24" gives model 3; one ending in "x4" does not parse and gives model 1.
    if (!ok)
        n = 0;
    if (number)
        *number = n;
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

int modelBytesPerPixel(int model)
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
