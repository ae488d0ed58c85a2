/*
 * Filters its parent window's events and swallows the UpdateRequest ones; all others pass through.
 */
#include "framesonlywindow.h"

#include <QEvent>
#include <QWidget>

FramesOnlyWindow::FramesOnlyWindow(QWidget *window)
    : QObject(window)
{
    window->installEventFilter(this);
}

bool FramesOnlyWindow::eventFilter(QObject *watched, QEvent *event)
{
    return event->type() == QEvent::UpdateRequest && watched == parent();
}
