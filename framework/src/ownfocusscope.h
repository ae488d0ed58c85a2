#ifndef OWNFOCUSSCOPE_H
#define OWNFOCUSSCOPE_H

#include <QObject>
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
//
// The window that was active is not told of the round trip: it ends where it
// began, and its widgets would otherwise lose and regain focus (a line edit
// reporting its editing finished) and repaint on every frame. A session that
// is the active window already makes no round trip at all; only its cursor's
// blink starts over. A widget whose focus is kept (KeptFocus) is told only
// of its phone's moves of the focus that it was not told of yet, never of the
// frame's round trip.
class OwnFocusScope : public QObject
{
public:
    explicit OwnFocusScope(QWidget *session);
    ~OwnFocusScope() override;
    OwnFocusScope(const OwnFocusScope &) = delete;
    OwnFocusScope &operator=(const OwnFocusScope &) = delete;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_previous;
    QPointer<QWidget> m_window;
    bool m_switched = false;
    bool m_filtering = false;
};

#endif
