#include "batchwriter.h"

#include <QCoreApplication>
#include <QThread>

bool onMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

BatchWriter::BatchWriter(Write write, Notice notice)
    : m_write(write)
    , m_notice(notice)
{
}

void BatchWriter::finish()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_finished = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void BatchWriter::add(Item item)
{
    const bool mayWait = !onMainThread();
    const qint64 size = item.bytes.size();
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_finished) {
        // Under the lock: one writer at a time, after the thread's last.
        m_written.wait(lock, [this] { return m_items.isEmpty() && !m_writing; });
        QList<Item> one {std::move(item)};
        m_write(one);
        return;
    }
    const auto fits = [this, size] { return m_pendingBytes == 0 || m_pendingBytes + size <= MaxPendingBytes; };
    if (!fits()) {
        if (!mayWait) {
            ++m_dropped;
            return;
        }
        // Another thread is held back rather than losing what it hands or
        // letting it grow without bound.
        m_room.wait(lock, fits);
    }
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
    append(std::move(item));
}

void BatchWriter::flush()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_written.wait(lock, [this] { return m_items.isEmpty() && !m_writing; });
}

void BatchWriter::setHook(void (*hook)())
{
    m_hook.store(hook);
}

void BatchWriter::append(Item item)
{
    m_pendingBytes += item.bytes.size();
    m_items.append(std::move(item));
    if (m_items.size() == 1)
        m_wake.notify_one();
}

void BatchWriter::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return !m_items.isEmpty() || m_stopping; });
        if (m_items.isEmpty())
            return;
        QList<Item> batch;
        batch.swap(m_items);
        m_writing = true;
        lock.unlock();
        qint64 written = 0;
        for (const Item &item : qAsConst(batch))
            written += item.bytes.size();
        if (void (*hook)() = m_hook.load())
            hook();
        m_write(batch);
        lock.lock();
        // Room only now: what is being written counts toward the bound.
        m_pendingBytes -= written;
        m_writing = false;
        // Caught up: the gap is told where the lost items would have been.
        if (m_dropped > 0) {
            append(m_notice(m_dropped));
            m_dropped = 0;
        }
        m_room.notify_all();
        if (m_items.isEmpty())
            m_written.notify_all();
    }
}
