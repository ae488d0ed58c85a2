#ifndef PROGRAMDIR_H
#define PROGRAMDIR_H

#include <QString>

// The folder that holds a program's configuration, databases and log:
// the executable's own folder unless a test has pointed it elsewhere.
QString programDir();
QString programFile(const QString &name);
void setProgramDir(const QString &dir);

#endif
