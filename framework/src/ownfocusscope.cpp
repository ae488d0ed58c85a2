#include "ownfocusscope.h"

#include "keptfocus.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QStyleHints>

namespace {
// Qt's text controls start their cursor's blink over, cursor on, when the
// flash time changes; the focus stays where it is.
void restartCursorBlink()
{
    QStyleHints *hints = QGuiApplication::styleHints();
    const int flashTime = hints->cursorFlashTime();
    hints->setCursorFlashTime(flashTime + 1);
    hints->setCursorFlashTime(flashTime);
}
}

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
    if (m_previous == window) {
        // Its cursor may be in the off half of its blink.
        restartCursorBlink();
        return;
    }
    // The phone has moved its focus since a kept widget was last told.
    KeptFocus::tellMoves(window);
    m_window = window;
    qApp->installEventFilter(this);
    m_filtering = true;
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
        if (!widget)
            return false;
        const QWidget *window = widget->window();
        if (m_previous && window == m_previous.data())
            return true;
        if (window != m_window.data())
            return false;
        const KeptFocus *keeper = KeptFocus::of(widget);
        return keeper && !(event->type() == QEvent::FocusIn && !keeper->told());
    }
    default:
        return false;
    }
}
