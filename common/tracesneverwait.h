#ifndef TRACESNEVERWAIT_H
#define TRACESNEVERWAIT_H

// While one lives in a thread, the lines it traces never wait for room in
// the log's queue (they are dropped and counted instead): the thread holds a
// lock that the main thread or other phones take, and would hold them all
// back with it.
class TracesNeverWait
{
public:
    TracesNeverWait();
    ~TracesNeverWait();
    TracesNeverWait(const TracesNeverWait &) = delete;
    TracesNeverWait &operator=(const TracesNeverWait &) = delete;

    static bool active();
};

#endif
