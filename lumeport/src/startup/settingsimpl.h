/*
 * Shows the ports and the sticky-timer interval for editing; accept() checks, stores and saves
 * them.
 */
#ifndef SETTINGSIMPL_H
#define SETTINGSIMPL_H

#include "ui_settings.h"

#include <QDialog>

class settingsImpl : public QDialog, public Ui::settingsDialog
{
    Q_OBJECT
public:
    explicit settingsImpl(QWidget *parent = nullptr, Qt::WindowFlags f = Qt::WindowFlags());

public slots:
    void accept() override;
};

#endif
