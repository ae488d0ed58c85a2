#ifndef ADDRESSFIELD_H
#define ADDRESSFIELD_H

class QLabel;
class QLineEdit;

// The server address field of a settings dialog, checked before saving: text
// that is not four decimal numbers from 0 to 255 is refused as checkPortFields
// refuses a port (focus, selected text, the reason in the log and in the
// dialog's info label). False then; the input mask alone lets "300.." and
// "999.1.1.1" through.
bool checkAddressField(QLineEdit *edit, QLabel *info);

#endif
