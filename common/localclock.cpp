#include "localclock.h"

#include <QDateTime>

#include <limits>

namespace {
// A zone's offset changes on a whole second at most, so the text of a
// second stays right for all of it. Kept in each thread: no lock is shared
// by a building's phone threads.
QString secondText(qint64 second)
{
    thread_local qint64 cachedSecond = std::numeric_limits<qint64>::min();
    thread_local QString cachedText;
    if (second != cachedSecond) {
        cachedText = QDateTime::fromMSecsSinceEpoch(second * 1000).toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
        cachedSecond = second;
    }
    return cachedText;
}
}

QString LocalClock::now(Precision precision)
{
    return text(QDateTime::currentMSecsSinceEpoch(), precision);
}

QString LocalClock::text(qint64 msecsSinceEpoch, Precision precision)
{
    const qint64 second = msecsSinceEpoch >= 0 ? msecsSinceEpoch / 1000 : (msecsSinceEpoch - 999) / 1000;
    const QString seconds = secondText(second);
    if (precision == Seconds)
        return seconds;
    const int ms = int(msecsSinceEpoch - second * 1000);
    QString stamped;
    stamped.reserve(seconds.size() + 4);
    stamped += seconds;
    stamped += QLatin1Char('.');
    stamped += QLatin1Char(char('0' + ms / 100));
    stamped += QLatin1Char(char('0' + ms / 10 % 10));
    stamped += QLatin1Char(char('0' + ms % 10));
    return stamped;
}
