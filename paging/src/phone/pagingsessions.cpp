/*
 * Holds the shared session set with its mutex, and creates and recognises paging widgets for
 * callers that see only a forward-declared PagingImpl.
 */
#include "pagingsessions.h"

#include "mainwdgtimpl.h"
#include "pagingimpl.h"

QMutex sessionsMutex;
QSet<PagingImpl *> pagingSessions;

QWidget *createPagingSession(int appId, const QString &sessionId, quint8 setType, mainWdgtImpl *parent)
{
    return new PagingImpl(appId, sessionId, setType, parent, Qt::Window);
}

bool isPagingSession(const QObject *object)
{
    return qobject_cast<const PagingImpl *>(object) != nullptr;
}
