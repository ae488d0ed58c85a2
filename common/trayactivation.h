#ifndef TRAYACTIVATION_H
#define TRAYACTIVATION_H

#include <QSystemTrayIcon>

#include <functional>

class QWidget;

// What a click on a program's tray icon does to its main window: a single or
// double click brings the window back in its normal size, in front and
// active; a middle click shows the program's statistics; other reasons are
// left to the icon (its context menu).
void trayIconActivated(QWidget *window, QSystemTrayIcon::ActivationReason reason,
                       const std::function<void()> &showStatistics);

#endif
