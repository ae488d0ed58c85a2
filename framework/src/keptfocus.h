#ifndef KEPTFOCUS_H
#define KEPTFOCUS_H

#include <QObject>

class QWidget;

// A session widget whose focus is seen beyond Qt's widgets (a web view's
// page runs scripts on focus and blur) keeps the focus its phone gave it.
// Only the frame's active window sees such a widget focused, so without this
// every frame would tell it that it gained and lost the focus; with it a
// frame tells it nothing. It is told once when its phone moves the focus to
// it and once when the phone moves it elsewhere: by the input that moved it
// (tellMoves) or else by the next frame.
class KeptFocus : public QObject
{
    Q_OBJECT

public:
    static void keep(QWidget *widget);
    // Tells the kept widgets of window where its phone has put the focus:
    // the focus widget that was not told it has the focus is told so, one
    // told that has lost it is told of the loss.
    static void tellMoves(QWidget *window);
    // The keeper of a widget, or none.
    static KeptFocus *of(const QWidget *widget);

    QWidget *widget() const;
    // Whether the widget was last told that it has the focus.
    bool told() const { return m_told; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit KeptFocus(QWidget *widget);

    bool m_told = false;
};

#endif
