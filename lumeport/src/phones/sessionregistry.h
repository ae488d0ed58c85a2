#ifndef SESSIONREGISTRY_H
#define SESSIONREGISTRY_H

#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>

class CTcpThread;

// The live sessions of one kind, by session id and hardware id, with an
// index by hardware id: a screen channel looks its phone's control session
// up by hardware id, and with a building's phones connecting a walk over
// every session for each of them grew with the square of their number.
// Not locked itself: its owner's mutex guards it.
class SessionRegistry
{
public:
    using SessionKey = QPair<QString, QString>; // session id, hwid

    void insert(const SessionKey &key, CTcpThread *thread);
    CTcpThread *value(const SessionKey &key, CTcpThread *fallback = nullptr) const;
    void remove(const SessionKey &key);
    void clear();
    int size() const { return m_sessions.size(); }

    // Every session id, in order.
    QStringList sessionIds() const;
    // Whether a session of this id is registered (with any hwid).
    bool hasSession(const QString &sessionId) const;
    // The session ids of one phone, in order.
    QStringList sessionsOfHwid(const QString &hwid) const;
    // The first of them (empty with none).
    QString firstSessionOfHwid(const QString &hwid) const;

private:
    QMap<SessionKey, CTcpThread *> m_sessions;
    QMap<SessionKey, CTcpThread *> m_byHwid; // hwid, session id
};

#endif
