#ifndef MODALDIALOG_H
#define MODALDIALOG_H

#include <functional>

class QDialog;

// Runs the modal dialogs and boxes of the administration windows (record
// editors, file choice, questions). Without a display no one can answer, so
// a dialog ends Rejected (0) at once and a question box therefore with its
// safe answer, unless a runner is installed: tests and scripted runs answer
// through it instead of a user.
using DialogRunner = std::function<int(QDialog *dialog)>;
void setDialogRunner(const DialogRunner &runner);

// exec() of the dialog, or the runner's answer; a QMessageBox gives the
// standard button chosen.
int runModalDialog(QDialog *dialog);

#endif
