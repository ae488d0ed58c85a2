#ifndef ADDRESSFIELD_H
#define ADDRESSFIELD_H

class QLineEdit;

// The server address field of a settings dialog, checked before saving: text
// that is not four decimal numbers from 0 to 255 gets the focus with its text
// selected and a warning in the log. False then; the input mask alone lets
// "300.." and "999.1.1.1" through.
bool checkAddressField(QLineEdit *edit);

#endif
