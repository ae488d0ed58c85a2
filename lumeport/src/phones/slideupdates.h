#ifndef SLIDEUPDATES_H
#define SLIDEUPDATES_H

#include "framebufferencoder.h"

#include <QByteArray>

// The default slide of a phone model as a finished update, decoded and
// converted once and then shared by every screen channel that shows it:
// a building's phones coming back at once each need the same slide. The
// slide's bytes are compared on every use, so a slide changed in the
// registry is converted anew.
class SlideUpdates
{
public:
    // The update of picture at (0, 0) on a screen of that size and model,
    // with what FrameBufferEncoder::encodeUpdate would give; thread-safe.
    static FrameBufferEncoder::Result update(const QByteArray &picture, int scrWidth, int scrHeight, int model,
                                             QByteArray &update, FrameBufferEncoder::Frame &geometry);
};

#endif
