#include "ownfocusscope.h"

#include <QApplication>

OwnFocusScope::OwnFocusScope(QWidget *session)
    : m_previous(QApplication::activeWindow())
{
    QWidget *window = session ? session->window() : nullptr;
    if (!window || !window->isVisible() || !window->focusWidget())
        return;
    // Already active: its cursor may be in the off half of its blink.
    if (m_previous == window)
        QApplication::setActiveWindow(nullptr);
    QApplication::setActiveWindow(window);
    m_switched = true;
}

OwnFocusScope::~OwnFocusScope()
{
    if (m_switched && QApplication::activeWindow() != m_previous.data())
        QApplication::setActiveWindow(m_previous.data());
}
