#ifndef NPADMINFIXTURE_H
#define NPADMINFIXTURE_H

#include "appdatabase.h"

#include <QDialog>
#include <QMessageBox>
#include <QtTest>

// The program settings notepad sets for itself.
inline AppProgram notepadProgram()
{
    AppProgram program;
    program.databaseFile = QStringLiteral("notepad.db");
    program.fixedName = QStringLiteral("Notepad");
    program.upperList = QStringLiteral("DnView");
    program.lowerList = QStringLiteral("ContactsView");
    return program;
}

// A fresh notepad.db from the installation schema in a temporary program
// folder, opened as "local_db" the way the program opens it.
class NotepadDatabase : public AppDatabase
{
public:
    NotepadDatabase()
        : AppDatabase(notepadProgram(), QStringLiteral("notepad.sql"))
    {
    }
};

// Answers every question box with the given button and records its text.
inline DialogRunner answerQuestions(QMessageBox::StandardButton answer, QStringList *texts)
{
    return [answer, texts](QDialog *d) -> int {
        auto *box = qobject_cast<QMessageBox *>(d);
        if (!box)
            return QDialog::Rejected;
        if (texts)
            *texts << box->windowTitle() + QStringLiteral(" / ") + box->text();
        return answer;
    };
}

#endif
