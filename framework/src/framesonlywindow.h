#ifndef FRAMESONLYWINDOW_H
#define FRAMESONLYWINDOW_H

#include <QObject>

class QWidget;

// A phone session's window is seen only through the frames rendered from it
// for its phone; its own backing store is never shown to anyone. Qt would
// still repaint that store after every change, as much work again as the
// frame itself, all of it in the GUI thread that serves every phone. Made on
// a session window, this drops the window's update requests: a frame renders
// the widgets afresh whatever the store holds.
class FramesOnlyWindow : public QObject
{
    Q_OBJECT

public:
    explicit FramesOnlyWindow(QWidget *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

#endif
