#ifndef PGADMINFIXTURE_H
#define PGADMINFIXTURE_H

#include "appdatabase.h"

#include <QDialog>
#include <QMessageBox>
#include <QtTest>

// The icons of the window and of the group list, linked in from a static library.
inline void initPagingResources()
{
    Q_INIT_RESOURCE(paging);
    Q_INIT_RESOURCE(pagingadmin);
}

// The program settings paging sets for itself.
inline AppProgram pagingProgram()
{
    AppProgram program;
    program.databaseFile = QStringLiteral("paging.db");
    program.fixedName = QStringLiteral("Paging");
    program.upperList = QStringLiteral("GroupView");
    program.lowerList = QStringLiteral("DnsView");
    return program;
}

// A fresh paging.db from the installation schema in a temporary program
// folder, opened as "local_db" the way the program opens it. The schema's
// default group "All phones" is row 1.
class PagingDatabase : public AppDatabase
{
public:
    PagingDatabase()
        : AppDatabase(pagingProgram(), QStringLiteral("paging.sql"))
    {
    }

    bool open()
    {
        initPagingResources();
        return AppDatabase::open();
    }
};

#endif
