#ifndef OWNFOCUSSCOPE_H
#define OWNFOCUSSCOPE_H

#include <QPointer>
#include <QWidget>

// Qt paints a text cursor and a focus frame only on the application's focus
// widget, which lies in the one active window, and the cursor only while its
// blink is on. Every phone session is a window of its own, so while one of
// them is rendered for its phone it is made the active window, with its own
// focus widget focused anew (the cursor then shows); when the scope ends the
// window that was active before is active again. A session not shown yet or
// without a focus widget is left alone: activating it would choose a focus
// widget for it.
class OwnFocusScope
{
public:
    explicit OwnFocusScope(QWidget *session);
    ~OwnFocusScope();
    OwnFocusScope(const OwnFocusScope &) = delete;
    OwnFocusScope &operator=(const OwnFocusScope &) = delete;

private:
    QPointer<QWidget> m_previous;
    bool m_switched = false;
};

#endif
