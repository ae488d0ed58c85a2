/*
 * Decides who answers a modal dialog: an installed runner first, then nobody when headless
 * (Rejected), else the user through exec().
 */
#include "modaldialog.h"

#include "criticalbox.h"
#include "trace.h"

#include <QDialog>

namespace {
DialogRunner &installedRunner()
{
    static DialogRunner runner;
    return runner;
}
}

void setDialogRunner(const DialogRunner &runner)
{
    installedRunner() = runner;
}

int runModalDialog(QDialog *dialog)
{
    if (!dialog)
        return QDialog::Rejected;
    // Asked before isHeadless(), so a runner's answer counts without a display too.
    if (const DialogRunner &runner = installedRunner())
        return runner(dialog);
    if (isHeadless()) {
        TRACE_W(1, "") << "No display to answer" << dialog->windowTitle() << ": taken as cancelled";
        return QDialog::Rejected;
    }
    return dialog->exec();
}
