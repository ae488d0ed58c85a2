#ifndef ARENAHUGEPAGES_H
#define ARENAHUGEPAGES_H

#include <QtGlobal>

// The server's phone threads take their memory from the C library's
// per-thread heaps (arenas). Each arena grows a page at a time, and on a
// virtual machine the first touch of every page is a costly fault: while a
// building's phones came in, those faults took about a third of the server's
// time. So the arenas are made at start-up with their reach raised (which
// keeps no memory resident), and while a burst of connections runs the
// kernel gives them their pages 2 MB at a time. Between bursts it does not:
// it would otherwise gather the few pages still in use after a burst back
// into whole 2 MB pages, and memory handed back after the burst would creep
// back in.
class ArenaHugePages
{
public:
    static constexpr qint64 DefaultReach = 48 * 1024 * 1024;

    // Makes the arenas besides the main thread's, up to `arenas` in all, and
    // lets each reach `reach` bytes without growing a page at a time. Call it
    // before the program starts any other thread. Without the C library's
    // allocator (a sanitizer's instead) it does nothing.
    static void prepare(int arenas, qint64 reach = DefaultReach);
    // Thread-safe; cheap while armed.
    static void arm();
    static void disarm();
    static bool armed();
    // Prepared arenas whose memory range is known.
    static int arenaCount();
};

#endif
