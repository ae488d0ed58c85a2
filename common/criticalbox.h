#ifndef CRITICALBOX_H
#define CRITICALBOX_H

#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

// True when no one can answer a modal box (no display, offscreen platform).
bool isHeadless();

// A critical box with the one given button. Without a display the same text
// goes to the log and the standard error stream instead, so nothing blocks.
void showCriticalBox(const QString &title, const QString &text, QWidget *parent = nullptr,
                     QMessageBox::StandardButton button = QMessageBox::Cancel);

// Takes every later box in place of a user, display or not (tests); an empty
// function restores the box.
using CriticalBoxRunner = std::function<void(QMessageBox *box)>;
void setCriticalBoxRunner(const CriticalBoxRunner &runner);

#endif
