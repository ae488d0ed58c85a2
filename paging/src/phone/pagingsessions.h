#ifndef PAGINGSESSIONS_H
#define PAGINGSESSIONS_H

#include <QMutex>
#include <QSet>
#include <QString>

class PagingImpl;
class QObject;
class QWidget;
class mainWdgtImpl;

// The live paging sessions. The relay threads read ctrlSessionId, groupId
// and callState of every member; the GUI thread writes those fields, and
// changes the set, only while holding sessionsMutex.
extern QMutex sessionsMutex;
extern QSet<PagingImpl *> pagingSessions;

// The paging session widget of a new phone screen session; throws false when
// the phone model cannot be served.
QWidget *createPagingSession(int appId, const QString &sessionId, quint8 setType, mainWdgtImpl *parent);

// True for the paging session widgets.
bool isPagingSession(const QObject *object);

#endif
