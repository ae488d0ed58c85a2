#ifndef CRITICALBOX_H
#define CRITICALBOX_H

#include <QString>

class QWidget;

// True when no one can answer a modal box (no display, offscreen platform).
bool isHeadless();

// A critical box with one Cancel button. Without a display the same text goes
// to the log and the standard error stream instead, so nothing blocks.
void showCriticalBox(const QString &title, const QString &text, QWidget *parent = nullptr);

#endif
