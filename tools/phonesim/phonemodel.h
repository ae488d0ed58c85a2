#ifndef PHONEMODEL_H
#define PHONEMODEL_H

#include <QRgb>
#include <QString>

// What a phone knows about itself and its screen's pixel layout.
namespace PhoneModel {

// Model 1..5 from the last two characters of the hardware id; 0 when the
// server would refuse it. Text that is not a number counts as 0, i.e. model 1.
int fromHwid(const QString &hwid);

// Bytes per pixel of the updates: 2 (model 1), 3 (model 5), 1 (grey models).
int bytesPerPixel(int model);

// Colour the phone shows for one pixel in its wire layout.
QRgb colourOf(const uchar *pixel, int model);

} // namespace PhoneModel

#endif
