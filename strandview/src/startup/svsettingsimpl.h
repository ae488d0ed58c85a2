#ifndef SVSETTINGSIMPL_H
#define SVSETTINGSIMPL_H

#include "ui_svsettings.h"

#include <QDialog>

// Strandview's settings dialog: the server address and ports, the name the
// program registers under, and the HTTP proxy of the browser sessions.
class svSettingsImpl : public QDialog, public Ui::svSettingsDialog
{
    Q_OBJECT

public:
    explicit svSettingsImpl(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

public slots:
    void accept() override;
};

#endif
