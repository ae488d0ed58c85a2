/*
 * Adds up each widget's offset in its parent, from child upward, leaving out window's own.
 */
#include "posinwindow.h"

#include <QWidget>

QPoint posInWindow(const QWidget *window, const QObject *child)
{
    const QWidget *w = qobject_cast<const QWidget *>(child);
    QPoint pos;
    while (w && w != window) {
        pos += w->pos();
        w = w->parentWidget();
    }
    return pos;
}
