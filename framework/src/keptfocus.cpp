/*
 * Remembers, through an event filter on its parent widget, which focus event last reached that
 * widget. tellMoves compares this with the window's focus widget and sends the missing event,
 * which passes the same filter and so brings the record up to date. keep gives a widget at most
 * one keeper, found again by of as a direct child.
 */
#include "keptfocus.h"

#include <QApplication>
#include <QFocusEvent>
#include <QWidget>

KeptFocus::KeptFocus(QWidget *widget)
    : QObject(widget)
    , m_told(widget->hasFocus())
{
    widget->installEventFilter(this);
}

void KeptFocus::keep(QWidget *widget)
{
    if (widget && !of(widget))
        new KeptFocus(widget);
}

void KeptFocus::tellMoves(QWidget *window)
{
    if (!window)
        return;
    const QWidget *focus = window->focusWidget();
    const QList<KeptFocus *> kept = window->findChildren<KeptFocus *>();
    for (const KeptFocus *keeper : kept) {
        QWidget *widget = keeper->widget();
        // A kept widget inside a nested window is skipped: its focus is that window's matter.
        if (widget->window() != window || keeper->told() == (widget == focus))
            continue;
        QFocusEvent event(keeper->told() ? QEvent::FocusOut : QEvent::FocusIn, Qt::OtherFocusReason);
        QApplication::sendEvent(widget, &event);
    }
}

KeptFocus *KeptFocus::of(const QWidget *widget)
{
    return widget ? widget->findChild<KeptFocus *>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

QWidget *KeptFocus::widget() const
{
    return static_cast<QWidget *>(parent());
}

bool KeptFocus::eventFilter(QObject *watched, QEvent *event)
{
    // What reaches the widget, not what was meant for it: a frame may hold
    // its focus events back.
    if (watched == parent()) {
        if (event->type() == QEvent::FocusIn)
            m_told = true;
        else if (event->type() == QEvent::FocusOut)
            m_told = false;
    }
    return false;
}
