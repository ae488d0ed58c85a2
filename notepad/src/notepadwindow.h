#ifndef NOTEPADWINDOW_H
#define NOTEPADWINDOW_H

#include "mainwdgtimpl.h"
#include "ui_mainwdgt.h"

// The notepad's desktop window: the framework's server client and chrome,
// with the notepad's directory-number and contact lists.
class NotepadWindow : public mainWdgtImpl, public Ui::mainWdgt
{
    Q_OBJECT

public:
    explicit NotepadWindow(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
};

#endif
