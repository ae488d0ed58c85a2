#ifndef DATABASE_H
#define DATABASE_H

#include <QMutex>

// Serialises every statement on the application's connection "local_db".
extern QMutex dbMutex;

// Opens "local_db" on the program's database file and checks its shared
// tables; false after telling the user (a box, or the log without a display).
bool create_dbConnection();

// At a clean exit: closes the connection, so the file alone holds every
// committed row.
void closeDatabases();

#endif
