/*
 * Creates the form's widgets first, then starts the framework and server client.
 */
#include "notepadwindow.h"

NotepadWindow::NotepadWindow(QWidget *parent, Qt::WindowFlags flags)
    : mainWdgtImpl(parent, flags)
{
    setupUi(this);
    setupFramework();
    startServerClient();
}
