/*
 * Shows a critical message box, hands it to an installed runner, or logs its text when there is
 * neither a runner nor a display.
 */
#include "criticalbox.h"

#include "text8bit.h"
#include "trace.h"

#include <QGuiApplication>

#include <cstdio>

namespace {
CriticalBoxRunner &installedRunner()
{
    static CriticalBoxRunner runner;
    return runner;
}
} // namespace

bool isHeadless()
{
    const QString platform = QGuiApplication::platformName();
    // A program with only a QCoreApplication counts as headless too, whatever the platform name.
    return !qobject_cast<QGuiApplication *>(QCoreApplication::instance())
        || platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

void setCriticalBoxRunner(const CriticalBoxRunner &runner)
{
    installedRunner() = runner;
}

void showCriticalBox(const QString &title, const QString &text, QWidget *parent, QMessageBox::StandardButton button)
{
    // The runner is checked first, so it gets the box even on an offscreen platform.
    if (!installedRunner() && isHeadless()) {
        QString flat = text;
        flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
        TRACE_W(0, "") << to8Bit(title + QStringLiteral(": ") + flat);
        return;
    }
    QMessageBox box(QMessageBox::Critical, title, text, button, parent);
    if (installedRunner())
        installedRunner()(&box);
    else
        box.exec();
}
