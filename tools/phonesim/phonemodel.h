#ifndef PHONEMODEL_H
#define PHONEMODEL_H

#include <QRgb>

#include "phonemodels.h"

// How a phone shows the pixels of its screen updates (its model and the
// bytes per pixel come from phonemodels.h).
namespace PhoneModel {

// Colour the phone shows for one pixel in its wire layout.
QRgb colourOf(const uchar *pixel, int model);

} // namespace PhoneModel

#endif
