#ifndef BENCHFRAMES_H
#define BENCHFRAMES_H

#include <QByteArray>

// The 320 x 240 PNG frames the relay benchmark sends through the server
// (variant 0 and 1 alternate), so that the encoder benchmark can measure the
// very same bytes.
QByteArray relayFramePng(int variant);

#endif
