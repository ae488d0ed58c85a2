#ifndef NOTEPADSESSIONS_H
#define NOTEPADSESSIONS_H

#include <QString>

class QObject;
class QWidget;
class mainWdgtImpl;

// The notepad's session widget for a new phone screen session: the 2007
// screen for phone model 1, the 11x screen for every other model. Null, or
// an exception, when the model cannot be served.
QWidget *createNotepadSession(int appId, const QString &sessionId, quint8 setType, mainWdgtImpl *parent);

// True for the notepad's session widgets (counted, and closed on a reset).
bool isNotepadSession(const QObject *object);

#endif
