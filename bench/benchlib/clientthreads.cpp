/*
 * Keeps a set of threads running event loops, with one QObject living on each as the target for
 * calls. runOnEach visits them one after another and blocks for each, so work never overlaps
 * itself.
 */
#include "clientthreads.h"

#include <QMetaObject>

ClientThreads::ClientThreads(int count)
{
    if (count <= 0)
        count = qBound(1, QThread::idealThreadCount(), 8);
    for (int i = 0; i < count; ++i) {
        auto thread = std::make_unique<QThread>();
        auto context = std::make_unique<QObject>();
        context->moveToThread(thread.get());
        thread->start();
        m_threads.push_back(std::move(thread));
        m_contexts.push_back(std::move(context));
    }
}

ClientThreads::~ClientThreads()
{
    for (auto &t : m_threads) {
        // A QThread must not be destroyed while it runs.
        t->quit();
        t->wait();
    }
}

void ClientThreads::runOn(int index, const std::function<void()> &work)
{
    // Calling this from the target thread itself would deadlock.
    QMetaObject::invokeMethod(m_contexts.at(size_t(index % count())).get(), work, Qt::BlockingQueuedConnection);
}

void ClientThreads::runOnEach(const std::function<void(int)> &work)
{
    for (int t = 0; t < count(); ++t)
        runOn(t, [&work, t] { work(t); });
}
