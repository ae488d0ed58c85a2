#include "ownfocusscope.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>

OwnFocusScope::OwnFocusScope(QWidget *session)
    : m_previous(QApplication::activeWindow())
{
    QWidget *window = session ? session->window() : nullptr;
    if (!window || !window->isVisible() || !window->focusWidget())
        return;
    // A change of the active window releases a held button, and the phone's
    // release would then click nothing; such a frame keeps the old focus.
    const QList<QAbstractButton *> buttons = window->findChildren<QAbstractButton *>();
    for (const QAbstractButton *button : buttons) {
        if (button->isDown())
            return;
    }
    // Already active: its cursor may be in the off half of its blink.
    if (m_previous == window) {
        QApplication::setActiveWindow(nullptr);
    } else if (m_previous) {
        qApp->installEventFilter(this);
        m_filtering = true;
    }
    QApplication::setActiveWindow(window);
    m_switched = true;
}

OwnFocusScope::~OwnFocusScope()
{
    if (m_switched && QApplication::activeWindow() != m_previous.data())
        QApplication::setActiveWindow(m_previous.data());
    if (m_filtering)
        qApp->removeEventFilter(this);
}

bool OwnFocusScope::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::FocusIn:
    case QEvent::FocusOut:
    case QEvent::FocusAboutToChange:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::ActivationChange: {
        const QWidget *widget = qobject_cast<QWidget *>(watched);
        return widget && m_previous && widget->window() == m_previous.data();
    }
    default:
        return false;
    }
}
