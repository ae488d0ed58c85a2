#include "heaptrimmer.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

HeapTrimmer::Heap HeapTrimmer::programHeap()
{
#ifdef __GLIBC__
    return {[] {
                const struct mallinfo2 info = mallinfo2();
                return qint64(info.uordblks + info.hblkhd);
            },
            [] { return qint64(mallinfo2().fordblks); }, [] { malloc_trim(0); }};
#else
    return {[] { return qint64(0); }, [] { return qint64(0); }, [] {}};
#endif
}

HeapTrimmer::HeapTrimmer(int intervalMs, Heap heap, QObject *parent)
    : QObject(parent)
    , m_heap(std::move(heap))
    , m_lastInUse(m_heap.inUse())
    , m_lowestKept(m_heap.kept())
{
    // Measured from the start: a burst that is over before the first look
    // is handed back at that look.
    connect(&m_timer, &QTimer::timeout, this, &HeapTrimmer::look);
    m_timer.start(intervalMs);
}

void HeapTrimmer::look()
{
    const qint64 inUse = m_heap.inUse();
    const qint64 kept = m_heap.kept();
    // Growth of up to 1/16 is an idle server's own stir (a log line, a query).
    const bool growing = inUse > m_lastInUse + m_lastInUse / 16;
    m_lastInUse = inUse;
    // The C library still counts returned pages as free: what matters is how
    // much was freed since the heap last held the least.
    m_lowestKept = qMin(m_lowestKept, kept);
    const bool trim = !growing && kept >= m_lowestKept + 16 * 1024 * 1024;
    if (trim) {
        m_heap.release();
        m_lowestKept = m_heap.kept();
    }
    if (!growing)
        emit quiet();
    emit looked(trim);
}
