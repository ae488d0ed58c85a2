/*
 * Lets pending events run, then either restores the window or calls the statistics callback,
 * depending on the click.
 */
#include "trayactivation.h"

#include <QCoreApplication>
#include <QWidget>

void trayIconActivated(QWidget *window, QSystemTrayIcon::ActivationReason reason,
                       const std::function<void()> &showStatistics)
{
    // Let a pending minimise or hide finish before the window comes back.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    if (!window)
        return;
    switch (reason) {
    case QSystemTrayIcon::DoubleClick:
    case QSystemTrayIcon::Trigger:
        window->setVisible(true);
        // Replaces the whole window state, so a minimised or maximised flag goes too.
        window->setWindowState(Qt::WindowActive);
        break;
    case QSystemTrayIcon::MiddleClick:
        // Calling an empty std::function would throw.
        if (showStatistics)
            showStatistics();
        break;
    default:
        break;
    }
}
