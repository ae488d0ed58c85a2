/*
 * Keeps the same thread pointers in two sorted maps, the second with the key pair turned round, so
 * that a search from either id is a range lookup. Whatever changes one map must change the other,
 * or lookups by hwid would return sessions that are gone. The threads are not owned: removing an
 * entry deletes nothing.
 */
#include "sessionregistry.h"

void SessionRegistry::insert(const SessionKey &key, CTcpThread *thread)
{
    m_sessions.insert(key, thread);
    m_byHwid.insert({key.second, key.first}, thread);
}

CTcpThread *SessionRegistry::value(const SessionKey &key, CTcpThread *fallback) const
{
    return m_sessions.value(key, fallback);
}

void SessionRegistry::remove(const SessionKey &key)
{
    m_sessions.remove(key);
    m_byHwid.remove({key.second, key.first});
}

void SessionRegistry::clear()
{
    m_sessions.clear();
    m_byHwid.clear();
}

// A session id registered with two hwids is listed twice.
QStringList SessionRegistry::sessionIds() const
{
    QStringList ids;
    ids.reserve(m_sessions.size());
    for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it)
        ids.append(it.key().first);
    return ids;
}

bool SessionRegistry::hasSession(const QString &sessionId) const
{
    // Keys sort by session id first: the first key not below (id, "") decides.
    const auto it = m_sessions.lowerBound({sessionId, QString()});
    return it != m_sessions.cend() && it.key().first == sessionId;
}

QStringList SessionRegistry::sessionsOfHwid(const QString &hwid) const
{
    QStringList ids;
    // Entries of one hwid lie side by side, so the walk stops at the first other one.
    for (auto it = m_byHwid.lowerBound({hwid, QString()}); it != m_byHwid.cend() && it.key().first == hwid; ++it)
        ids.append(it.key().second);
    return ids;
}

QString SessionRegistry::firstSessionOfHwid(const QString &hwid) const
{
    const auto it = m_byHwid.lowerBound({hwid, QString()});
    return it != m_byHwid.cend() && it.key().first == hwid ? it.key().second : QString();
}
