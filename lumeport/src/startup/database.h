#ifndef DATABASE_H
#define DATABASE_H

#include <QMutex>

// Serialises every use of "local_db" and "sessions_db", from any thread.
extern QMutex dbMutex;

// Opens and probes both databases; shows the failure and returns false when
// either is missing, cannot be opened or is not of the expected structure.
bool create_dbConnection();

// At a clean exit, after the phone threads have ended: closes every
// connection, so the files alone hold all committed rows.
void closeDatabases();

#endif
