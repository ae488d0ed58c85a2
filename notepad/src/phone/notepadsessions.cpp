/*
 * Chooses the screen class by model number and later recognises such a widget by its runtime type.
 */
#include "notepadsessions.h"

#include "mainwdgtimpl.h"
#include "notepadimpl11x.h"
#include "notepadimpl2007.h"

QWidget *createNotepadSession(int appId, const QString &sessionId, quint8 setType, mainWdgtImpl *parent)
{
    // A failed construction throws false; the framework catches it.
    if (setType == 1)
        return new NotepadImpl2007(appId, sessionId, setType, parent, Qt::Window);
    return new NotepadImpl11x(appId, sessionId, setType, parent, Qt::Window);
}

bool isNotepadSession(const QObject *object)
{
    // A null object yields false, since qobject_cast passes null through.
    return qobject_cast<const Notepad *>(object) != nullptr;
}
