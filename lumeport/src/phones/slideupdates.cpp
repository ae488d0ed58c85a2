#include "slideupdates.h"

#include <QHash>
#include <QMutex>

namespace {
struct Entry
{
    QByteArray picture;
    int scrWidth = 0;
    int scrHeight = 0;
    FrameBufferEncoder::Result result = FrameBufferEncoder::NoImage;
    FrameBufferEncoder::Frame geometry;
    QByteArray update;
};

QMutex entriesMutex;
// One per model: a model has one slide.
QHash<int, Entry> entries;
}

FrameBufferEncoder::Result SlideUpdates::update(const QByteArray &picture, int scrWidth, int scrHeight, int model,
                                                QByteArray &update, FrameBufferEncoder::Frame &geometry)
{
    QMutexLocker lock(&entriesMutex);
    Entry &e = entries[model];
    if (e.picture.isNull() || e.scrWidth != scrWidth || e.scrHeight != scrHeight || e.picture != picture) {
        // Converted under the lock: phones that ask at the same moment wait
        // for this one conversion rather than each doing their own.
        e = Entry();
        e.result = FrameBufferEncoder::encodeUpdate(picture, 0, 0, scrWidth, scrHeight, model, e.update, &e.geometry);
        if (e.result != FrameBufferEncoder::Converted)
            e.update.clear();
        e.picture = picture;
        e.scrWidth = scrWidth;
        e.scrHeight = scrHeight;
    }
    geometry = e.geometry;
    if (e.result == FrameBufferEncoder::Converted)
        update = e.update;
    return e.result;
}
