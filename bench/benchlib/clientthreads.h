#ifndef CLIENTTHREADS_H
#define CLIENTTHREADS_H

#include <QObject>
#include <QThread>

#include <functional>
#include <memory>
#include <vector>

// Simulated phones spread over several threads, each with its own event loop.
// On one thread a thousand sockets make every turn of the loop poll all of
// them, and the benchmark, not the server, sets the pace.
class ClientThreads
{
public:
    // count 0: one thread per core, at most 8.
    explicit ClientThreads(int count = 0);
    ~ClientThreads();
    ClientThreads(const ClientThreads &) = delete;
    ClientThreads &operator=(const ClientThreads &) = delete;

    int count() const { return int(m_threads.size()); }

    // Runs work(t) on every thread t and returns when all have run. Objects
    // made there live on that thread: make and delete them there.
    void runOnEach(const std::function<void(int)> &work);

private:
    void runOn(int index, const std::function<void()> &work);
    std::vector<std::unique_ptr<QThread>> m_threads;
    std::vector<std::unique_ptr<QObject>> m_contexts;
};

#endif
