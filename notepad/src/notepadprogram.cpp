/*
 * Collects the notepad's file names, texts, image paths and factory functions into one AppProgram
 * value and returns it, so the code that receives it can create sessions and the window without
 * naming notepad types.
 */
#include "notepadprogram.h"

#include "notepadsessions.h"
#include "notepadwindow.h"

AppProgram notepadAppProgram()
{
    AppProgram program;
    program.configFile = QStringLiteral("notepad.xml");
    program.databaseFile = QStringLiteral("notepad.db");
    program.logFile = QStringLiteral("notepad.log");
    program.fixedName = QStringLiteral("Notepad");
    program.sessionCountText = QStringLiteral("The Notepad widgets objects amount is ");
    program.createSession = createNotepadSession;
    program.isSession = isNotepadSession;
    // The window is allocated with no parent, so whoever calls this must own it.
    program.createMainWindow = [] { return new NotepadWindow; };
    program.trayIcon = QStringLiteral(":/new/prefix1/img/winmain.png");
    program.aboutLogo = QStringLiteral(":/new/prefix1/img/logo1.png");
    program.aboutText = QStringLiteral("Contacts of every directory number on the phones' screens.");
    program.upperList = QStringLiteral("DnView");
    program.lowerList = QStringLiteral("ContactsView");
    return program;
}
