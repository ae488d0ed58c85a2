#ifndef SVADMINFIXTURE_H
#define SVADMINFIXTURE_H

#include "appdatabase.h"
#include "strandviewcfg.h"

#include <QDialog>
#include <QMessageBox>
#include <QtTest>

// The program settings strandview sets for itself.
inline AppProgram strandviewProgram()
{
    AppProgram program;
    fillStrandviewProgram(program);
    return program;
}

// A fresh strandview.db from the installation schema in a temporary program
// folder, opened as "local_db" the way the program opens it. The schema's
// default URL "Default" (about:blank) is row 1.
class StrandviewDatabase : public AppDatabase
{
public:
    StrandviewDatabase()
        : AppDatabase(strandviewProgram(), QStringLiteral("strandview.sql"))
    {
    }

    bool open()
    {
        initStrandviewResources();
        return AppDatabase::open();
    }
};

#endif
