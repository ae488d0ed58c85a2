#ifndef SETTINGTEXT_H
#define SETTINGTEXT_H

#include <QString>
#include <QStringList>

// Text of the programs' settings, the same for the server and the applications.

// The port in a setting's text, or 0 when the text is no number from 1 to 65535.
int portValue(const QString &text);

// The IPv4 address in a setting's text: four decimal numbers from 0 to 255
// joined by dots, leading zeros read as decimal ("192.168.001.010" is
// 192.168.1.10), blanks around the whole ignored. False for anything else,
// which no connection may be made to.
bool ipv4Value(const QString &text, quint32 *address = nullptr);

// A setting's value as the text of an XML element: &, < and > escaped.
QString xmlEscaped(const QString &value);

// Whether any argument after the program's own path (the first) contains the
// switch, e.g. "-d": a folder named "my-data" must not switch debug mode on.
bool hasSwitch(const QStringList &arguments, const char *name);

#endif
