#ifndef POSINWINDOW_H
#define POSINWINDOW_H

#include <QPoint>

class QObject;
class QWidget;

// Top-left corner of a child widget in the coordinates of one of its ancestor
// windows; (0, 0) for a null child or an object that is not a widget.
QPoint posInWindow(const QWidget *window, const QObject *child);

#endif
