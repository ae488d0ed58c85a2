#ifndef BATCHWRITER_H
#define BATCHWRITER_H

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

// True in the thread that runs the program's window and relays every
// phone's input.
bool onMainThread();

// A thread of its own that writes what other threads hand it, in batches and
// in the order handed. While 4 MiB wait (handed and being written), an item
// finds no room: a thread other than the main one waits for room a short
// while (the writer's room wait), then the item is counted instead and a
// notice of them is written once the writer has caught up. The main thread,
// a thread that holds a lock others take (TracesNeverWait) and the writer's
// own thread never wait; nor does anyone while the writer, stuck, has let a
// wait run out and written nothing since. The writer is never destroyed: at
// exit its thread may be stuck in a write that never returns.
class BatchWriter
{
public:
    struct Item
    {
        QString path; // where it goes, for a writer that writes to files
        QByteArray bytes;
    };
    // Called in the writer's thread, with no lock held.
    using Write = void (*)(QList<Item> &batch);
    using Notice = Item (*)(quint64 dropped);

    BatchWriter(Write write, Notice notice, int roomWaitMs);

    void add(Item item);
    // The program's last item (its fatal message): kept past the bound, after
    // the notice of what was dropped; what is handed later is not written.
    void addLast(Item item);
    // Returns true once everything handed before is written; false once
    // FlushWaitMs have passed without, and at once while a writer that let
    // such a wait run out has written nothing since.
    bool flush();
    // At exit: flushes, and from then on each item handed is flushed as it
    // is handed (a static's destructor may still trace).
    void finish();
    // Called by the writer before each batch (a test stands a slow disk there).
    void setHook(void (*hook)());
    void setRoomWait(int ms);

    static constexpr qint64 MaxPendingBytes = 4 * 1024 * 1024;
    // A reader that takes 4 MiB in less keeps up; one that does not has
    // stopped (a paused terminal, a pipe no one reads, a disk that does not
    // answer), and a program that ends does not wait for it any longer.
    static constexpr int FlushWaitMs = 2000;
    // How long the writer lets a batch gather once woken.
    static constexpr int GatherMs = 1;

private:
    bool mayWaitForRoom() const;
    bool flushLocked(std::unique_lock<std::mutex> &lock);
    void start();
    void append(Item item);
    void run();

    const Write m_write;
    const Notice m_notice;
    std::atomic<int> m_roomWaitMs;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_room;
    std::condition_variable m_written;
    QList<Item> m_items;
    qint64 m_pendingBytes = 0;
    quint64 m_dropped = 0;
    bool m_writing = false;
    // A wait for room ran out: no one waits until a batch is written.
    bool m_stalled = false;
    // A flush gave up: none waits until a batch is written.
    bool m_gaveUp = false;
    bool m_finished = false;
    bool m_closed = false;
    std::atomic<void (*)()> m_hook {nullptr};
    std::thread m_thread;
};

// Finishes a writer as the statics are destroyed, in the place its own
// destruction would have had; the writer itself is never destroyed.
class BatchWriterAtExit
{
public:
    explicit BatchWriterAtExit(BatchWriter *writer) : m_writer(writer) {}
    ~BatchWriterAtExit() { m_writer->finish(); }

private:
    BatchWriter *const m_writer;
};

#endif
