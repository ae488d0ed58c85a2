#ifndef SETTINGTEXT_H
#define SETTINGTEXT_H

#include <QString>
#include <QStringList>

// Text of the programs' settings, the same for the server and the applications.

// The port in a setting's text, or 0 when the text is no number from 1 to 65535.
int portValue(const QString &text);

// A setting's value as the text of an XML element: &, < and > escaped.
QString xmlEscaped(const QString &value);

// Whether any argument after the program's own path (the first) contains the
// switch, e.g. "-d": a folder named "my-data" must not switch debug mode on.
bool hasSwitch(const QStringList &arguments, const char *name);

#endif
