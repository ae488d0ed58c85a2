#include "arenahugepages.h"
#include "heapsanitizers.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/mman.h>

namespace {

struct Range
{
    char *start = nullptr;
    size_t length = 0;
};

std::mutex rangesMutex;
std::vector<Range> ranges;
std::atomic<bool> isArmed {false};

// An arena's heap is one reserved mapping: the part the arena has grown into
// is readable and writable, the rest inaccessible until it grows. Both are
// advised, so that what it grows into keeps the advice.
Range arenaMapping(const void *block)
{
    Range found;
    FILE *maps = std::fopen("/proc/self/maps", "re");
    if (!maps)
        return found;
    const auto at = reinterpret_cast<uintptr_t>(block);
    char line[512];
    uintptr_t end = 0;
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long from = 0, to = 0, inode = 0;
        char perms[8] = {};
        int pathAt = 0;
        if (std::sscanf(line, "%lx-%lx %7s %*s %*s %lu %n", &from, &to, perms, &inode, &pathAt) < 4)
            continue;
        const bool anonymous = inode == 0 && (pathAt == 0 || line[pathAt] == '\0' || line[pathAt] == '\n');
        if (found.start) {
            if (from == end && anonymous && std::strcmp(perms, "---p") == 0)
                end = to;
            break;
        }
        if (at >= from && at < to) {
            if (!anonymous || std::strcmp(perms, "rw-p") != 0)
                break;
            found.start = reinterpret_cast<char *>(from);
            end = to;
        }
    }
    std::fclose(maps);
    if (found.start)
        found.length = end - reinterpret_cast<uintptr_t>(found.start);
    return found;
}

// With rangesMutex held, so that the advice given last matches the flag.
void advise(int advice)
{
    for (const Range &r : ranges)
        ::madvise(r.start, r.length, advice);
}

} // namespace

void ArenaHugePages::prepare(int arenas, qint64 reach)
{
#if defined(__GLIBC__) && !defined(HEAP_IS_SANITIZERS)
    // Blocks below the allocator's first threshold for a mapping of their
    // own, so that they come from the arena.
    constexpr size_t Block = 120 * 1024;
    const int threads = arenas - 1;
    if (threads <= 0 || reach < qint64(Block))
        return;
    std::mutex mutex;
    std::condition_variable allThere;
    int arrived = 0;
    std::vector<Range> found(static_cast<size_t>(threads));
    std::vector<std::thread> makers;
    for (int t = 0; t < threads; ++t) {
        makers.emplace_back([&, t] {
            // A thread's first allocation makes it an arena of its own while
            // none is free; none is, until a maker ends.
            std::vector<void *> blocks;
            blocks.reserve(size_t(reach / qint64(Block)) + 1);
            {
                std::unique_lock<std::mutex> lock(mutex);
                ++arrived;
                allThere.notify_all();
                allThere.wait(lock, [&] { return arrived == threads; });
            }
            // Growing once to the reach leaves the arena's whole reach
            // writable; freeing it hands the touched pages back at once.
            for (qint64 grown = 0; grown < reach; grown += qint64(Block)) {
                void *block = std::malloc(Block);
                if (!block)
                    break;
                blocks.push_back(block);
            }
            if (!blocks.empty())
                found[size_t(t)] = arenaMapping(blocks.front());
            for (auto it = blocks.rbegin(); it != blocks.rend(); ++it)
                std::free(*it);
        });
    }
    for (std::thread &maker : makers)
        maker.join();
    {
        std::lock_guard<std::mutex> lock(rangesMutex);
        for (const Range &r : found)
            if (r.start)
                ranges.push_back(r);
        isArmed.store(false);
    }
    // The start of a burst: a server starts after a power cut together with
    // the phones.
    arm();
#else
    Q_UNUSED(arenas)
    Q_UNUSED(reach)
#endif
}

void ArenaHugePages::arm()
{
    if (isArmed.load(std::memory_order_relaxed))
        return;
    std::lock_guard<std::mutex> lock(rangesMutex);
    if (isArmed.exchange(true))
        return;
    advise(MADV_HUGEPAGE);
}

void ArenaHugePages::disarm()
{
    std::lock_guard<std::mutex> lock(rangesMutex);
    if (!isArmed.exchange(false))
        return;
    advise(MADV_NOHUGEPAGE);
}

bool ArenaHugePages::armed()
{
    return isArmed.load();
}

int ArenaHugePages::arenaCount()
{
    std::lock_guard<std::mutex> lock(rangesMutex);
    return int(ranges.size());
}
