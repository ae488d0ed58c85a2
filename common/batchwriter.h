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
// in the order handed. While 4 MiB wait (handed and being written), a caller
// waits for room, except the main thread: it never waits for a disk or a
// reader, its items are counted instead, and a notice of them is written
// once the writer has caught up.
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

    BatchWriter(Write write, Notice notice);

    void add(Item item);
    // At exit: returns once everything handed is written, and from then on
    // each caller writes what it hands at once (a static's destructor may
    // still trace).
    void finish();
    // Returns once everything handed before is written.
    void flush();
    // Called by the writer before each batch (a test stands a slow disk there).
    void setHook(void (*hook)());

    static constexpr qint64 MaxPendingBytes = 4 * 1024 * 1024;

private:
    void append(Item item);
    void run();

    const Write m_write;
    const Notice m_notice;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_room;
    std::condition_variable m_written;
    QList<Item> m_items;
    qint64 m_pendingBytes = 0;
    quint64 m_dropped = 0;
    bool m_writing = false;
    bool m_stopping = false;
    bool m_finished = false;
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
