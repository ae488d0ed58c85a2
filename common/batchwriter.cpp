#include "batchwriter.h"

#include "tracesneverwait.h"

#include <QCoreApplication>
#include <QThread>

#include <chrono>

bool onMainThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

BatchWriter::BatchWriter(Write write, Notice notice, int roomWaitMs)
    : m_write(write)
    , m_notice(notice)
    , m_roomWaitMs(roomWaitMs)
{
}

void BatchWriter::finish()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_finished = true;
    flushLocked(lock);
}

bool BatchWriter::mayWaitForRoom() const
{
    // The writer's own thread would wait for itself (Qt may warn in it).
    return m_roomWaitMs.load() > 0 && !m_stalled && !m_closed && std::this_thread::get_id() != m_thread.get_id()
        && !onMainThread() && !TracesNeverWait::active();
}

void BatchWriter::add(Item item)
{
    const qint64 size = item.bytes.size();
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_closed)
        return;
    const auto fits = [this, size] { return m_pendingBytes == 0 || m_pendingBytes + size <= MaxPendingBytes; };
    if (!fits()) {
        if (mayWaitForRoom()) {
            // Another thread is held back a while rather than losing what
            // it hands to a disk or reader that is merely slow.
            const auto waited = std::chrono::milliseconds(m_roomWaitMs.load());
            m_room.wait_for(lock, waited, [&] { return fits() || m_stalled || m_closed; });
            if (m_closed)
                return;
            if (!fits() && !m_stalled) {
                // Stuck: the others waiting give up with this one, and later
                // ones do not wait until the writer moves again.
                m_stalled = true;
                m_room.notify_all();
            }
        }
        if (!fits()) {
            ++m_dropped;
            return;
        }
    }
    start();
    append(std::move(item));
    if (m_finished)
        flushLocked(lock);
}

void BatchWriter::addLast(Item item)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_closed)
        return;
    m_closed = true;
    m_room.notify_all();
    start();
    if (m_dropped > 0) {
        append(m_notice(m_dropped));
        m_dropped = 0;
    }
    append(std::move(item));
}

bool BatchWriter::flush()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return flushLocked(lock);
}

bool BatchWriter::flushLocked(std::unique_lock<std::mutex> &lock)
{
    const auto written = [this] { return m_items.isEmpty() && !m_writing; };
    if (written())
        return true;
    if (m_gaveUp || std::this_thread::get_id() == m_thread.get_id())
        return false;
    if (m_written.wait_for(lock, std::chrono::milliseconds(FlushWaitMs), written))
        return true;
    m_gaveUp = true;
    return false;
}

void BatchWriter::setHook(void (*hook)())
{
    m_hook.store(hook);
}

void BatchWriter::setRoomWait(int ms)
{
    m_roomWaitMs.store(ms);
}

void BatchWriter::start()
{
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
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
        m_wake.wait(lock, [this] { return !m_items.isEmpty(); });
        // Lines that come meanwhile join the batch without waking this
        // thread each time: a storm's phone threads trace together.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(GatherMs));
        lock.lock();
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
        m_stalled = false;
        m_gaveUp = false;
        // Caught up: the gap is told where the lost items would have been.
        if (m_dropped > 0 && !m_closed) {
            append(m_notice(m_dropped));
            m_dropped = 0;
        }
        m_room.notify_all();
        if (m_items.isEmpty())
            m_written.notify_all();
    }
}
