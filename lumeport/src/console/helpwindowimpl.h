#ifndef HELPWINDOWIMPL_H
#define HELPWINDOWIMPL_H

#include "ui_helpwindow.h"

#include <QMainWindow>

// A small browser over the help pages; deletes itself when closed and keeps
// its position and size in the settings store.
class helpWindowImpl : public QMainWindow, public Ui::helpWindow
{
    Q_OBJECT
public:
    helpWindowImpl(const QString &path, const QString &page, QWidget *parent = nullptr,
                   Qt::WindowFlags flags = Qt::WindowFlags());
    ~helpWindowImpl() override;

    // Opens one more independent help window on a page of the help folder.
    static helpWindowImpl *showHelp(const QString &page);

public slots:
    void updateWindowTitle();
};

#endif
