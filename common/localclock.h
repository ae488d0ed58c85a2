#ifndef LOCALCLOCK_H
#define LOCALCLOCK_H

#include <QString>
#include <QtGlobal>

// The local time as the records store it: "dd.MM.yyyy hh:mm:ss", with
// ".zzz" when asked for. Working out the local time reads the time zone
// under a process-wide lock (with a look at the zone file each time): it is
// done once a second in each thread, not once for each phone or line.
class LocalClock
{
public:
    enum Precision { Seconds, Milliseconds };
    static QString now(Precision precision);
    // The same for a given moment (ms since the epoch).
    static QString text(qint64 msecsSinceEpoch, Precision precision);
};

#endif
