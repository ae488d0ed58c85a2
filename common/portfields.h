#ifndef PORTFIELDS_H
#define PORTFIELDS_H

#include <QList>
#include <QString>

class QLabel;
class QLineEdit;

// The port fields of a settings dialog, checked before saving: the first that
// names no port from 1 to 65535 (an empty one counts as none unless
// emptyAllowed) is refused (refuseSettingField). False then; an input mask
// alone lets 0 and 99999 through. When every field passes, the info label is
// emptied and hidden again.
bool checkPortFields(const QList<QLineEdit *> &fields, QLabel *info, bool emptyAllowed = false);

// Refuses a settings field: the reason goes to the log and into the dialog's
// info label, which is shown for it, and the field gets the focus with its
// text selected.
void refuseSettingField(QLineEdit *edit, QLabel *info, const QString &reason);

#endif
