#ifndef HEAPTRIMMER_H
#define HEAPTRIMMER_H

#include <QObject>
#include <QTimer>

#include <functional>

// The C library hands freed memory back to the kernel only from the top of
// its heaps: after a storm of phones one block still in use near the top
// keeps the whole peak below it resident. Every interval this looks at the
// heap and, once the bytes in use have stopped growing and the free bytes
// have risen by 16 MiB over their lowest since the last trim, hands the free
// pages back. While the bytes in use grow (phones arriving) nothing is handed
// back that would at once be faulted in again.
class HeapTrimmer : public QObject
{
    Q_OBJECT
public:
    // The program's heap: bytes in use, free bytes kept, handing them back.
    struct Heap
    {
        std::function<qint64()> inUse;
        std::function<qint64()> kept;
        std::function<void()> release;
    };
    static Heap programHeap();

    explicit HeapTrimmer(int intervalMs = 10000, Heap heap = programHeap(), QObject *parent = nullptr);

signals:
    // The bytes in use did not grow since the last look: no burst runs.
    // Comes before the look's looked().
    void quiet();
    void looked(bool trimmed);

private:
    void look();

    Heap m_heap;
    QTimer m_timer;
    qint64 m_lastInUse;
    qint64 m_lowestKept;
};

#endif
