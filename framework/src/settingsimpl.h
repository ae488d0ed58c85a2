#ifndef SETTINGSIMPL_H
#define SETTINGSIMPL_H

#include "ui_settings.h"

#include <QDialog>

// Edits the server address and ports of the application's configuration file.
class settingsImpl : public QDialog, public Ui::settingsDialog
{
    Q_OBJECT

public:
    explicit settingsImpl(QWidget *parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

public slots:
    void accept() override;
};

#endif
