/*
 * Fills an AppProgram record with the file names, texts and factory functions of the paging
 * application and hands it to qMain, whose result becomes the exit code of the process.
 */
#include "appprogram.h"
#include "appstartup.h"
#include "pagingsessions.h"
#include "pagingwindow.h"

int main(int argc, char *argv[])
{
    AppProgram program;
    program.configFile = QStringLiteral("paging.xml");
    program.databaseFile = QStringLiteral("paging.db");
    program.logFile = QStringLiteral("paging.log");
    program.fixedName = QStringLiteral("Paging");
    program.dropReaderTraces = true;
    // The session widgets are rendered into frames, never shown on the desktop.
    program.showNewSessions = false;
    program.sessionCountText = QStringLiteral("The Paging widgets objects amount is ");
    program.createSession = createPagingSession;
    program.isSession = isPagingSession;
    // A widget needs a QApplication and main has created none at this point, so the record carries
    // a function that builds the window on demand.
    program.createMainWindow = [] { return new PagingWindow; };
    program.trayIcon = QStringLiteral(":/new/prefix1/img/speech.png");
    program.upperList = QStringLiteral("GroupView");
    program.lowerList = QStringLiteral("DnsView");
    program.aboutLogo = QStringLiteral(":/new/prefix1/img/logo1.png");
    program.aboutText = QStringLiteral("Group paging between the phones.");
    return qMain(argc, argv, program);
}
