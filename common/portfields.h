#ifndef PORTFIELDS_H
#define PORTFIELDS_H

#include <QList>

class QLineEdit;

// The port fields of a settings dialog, checked before saving: the first that
// names no port from 1 to 65535 (an empty one counts as none unless
// emptyAllowed) gets the focus with its text selected and a warning in the
// log. False then; an input mask alone lets 0 and 99999 through.
bool checkPortFields(const QList<QLineEdit *> &fields, bool emptyAllowed = false);

#endif
