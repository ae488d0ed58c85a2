#include "appstartup.h"
#include "text8bit.h"

#include "apploghandler.h"
#include "appprogram.h"
#include "database.h"
#include "logwriter.h"
#include "mainwdgtimpl.h"
#include "qmsgheader.h"
#include "quitsignals.h"
#include "records.h"
#include "settingtext.h"
#include "trace.h"
#include "xmldomparsercfg.h"

#include <QApplication>
#include <QSettings>

#include <memory>

void readSwitches(const QStringList &arguments)
{
    if (hasSwitch(arguments, "-d"))
        debugMode = true;
    if (hasSwitch(arguments, "-w"))
        logWarnings = false;
}

int qMain(int argc, char *argv[], const AppProgram &program)
{
    setAppProgram(program);
    auto app = std::make_unique<QApplication>(argc, argv);
    // At once, so a stop that comes during start-up still ends the run cleanly
    // (the event loop takes it when it starts).
    installQuitSignals();

    // Before the handler exists: a failure here reaches Qt's default output only.
    if (!XmlDomParserCfg::loadSettings())
        TRACE_W(0, "") << to8Bit(QObject::tr("Error of reading the configuration file %1").arg(program.configFile));

    auto settings = std::make_unique<QSettings>(QStringLiteral("Varnholt"), program.applicationName());
    logFileCurrentPos = settings->value(QStringLiteral("logFileCurrentPos"), 0).toULongLong();
    const QStringList arguments = app->arguments();
    readSwitches(arguments);
    if (program.readSwitches)
        program.readSwitches(arguments.mid(1));
    setLogFileName(program.logFile);

    if (!program.handlerAfterDatabase)
        qInstallMessageHandler(logMessageHandler);
    if (!create_dbConnection())
        return 1;
    if (program.handlerAfterDatabase)
        qInstallMessageHandler(logMessageHandler);

    std::unique_ptr<mainWdgtImpl> window(program.createMainWindow ? program.createMainWindow() : new mainWdgtImpl);
    qRegisterMetaType<POINTEREVENT>("POINTEREVENT");
    qRegisterMetaType<KEYEVENT>("KEYEVENT");
    qRegisterMetaType<FRAMEBUFFER_UPDATE_REQUEST>("FRAMEBUFFER_UPDATE_REQUEST");
    qRegisterMetaType<QMSG_HEADER>("QMSG_HEADER");
    window->setVisible(true);
    app->setQuitOnLastWindowClosed(false);

    const int code = app->exec();

    window.reset();
    // Without this the rows of the run stay in the log beside the file.
    closeDatabases();
    // Only now that the window has stopped every thread that traces: lines
    // written after the saved position are the first the next run overwrites.
    saveLogPosition(*settings);
    settings.reset();
    app.reset();
    return code;
}
