#ifndef PHONEMODELS_H
#define PHONEMODELS_H

#include <QString>

// Phone model (1..5) from the last two characters of a hardware id; 0 when
// the number they give is not a supported type. Text that is not a number
// counts as 0, i.e. model 1. number receives that number.
int modelForHwid(const QString &hwid, int *number = nullptr);

// Bytes per pixel of a model's screen updates: 2 (model 1), 3 (model 5),
// 1 (the grey models).
int modelBytesPerPixel(int model);

#endif
