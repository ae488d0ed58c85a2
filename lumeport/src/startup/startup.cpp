#include "startup.h"

#include "database.h"
#include "loghandler.h"
#include "logwriter.h"
#include "mainwindowimpl.h"
#include "qmsgheader.h"
#include "quitsignals.h"
#include "records.h"
#include "settingtext.h"
#include "sqlitejournal.h"
#include "standarderror.h"
#include "trace.h"
#include "xmldomparsercfg.h"

#include <QApplication>
#include <QSettings>

#include <memory>

bool debugMode = false;
bool flushSockets = false;
bool logWarnings = true;

void readSwitches(const QStringList &arguments)
{
    if (hasSwitch(arguments, "-d"))
        debugMode = true;
    if (hasSwitch(arguments, "-f"))
        flushSockets = true;
    if (hasSwitch(arguments, "-w"))
        logWarnings = false;
}

std::unique_ptr<QApplication> createApplication(int &argc, char **argv)
{
    // A native dialog of the console (a GTK platform theme's file chooser)
    // runs GLib's own loop while it is open: only with GLib's dispatcher does
    // that loop also serve the main thread's sockets and timers, so phones are
    // still let in meanwhile. The phones' threads are given loops of their
    // own (CTcpThread), so the environment, read by GLib's threads and
    // inherited by child processes, is left as the operator set it.
    return std::make_unique<QApplication>(argc, argv);
}

void registerSignalTypes()
{
    qRegisterMetaType<POINTEREVENT>("POINTEREVENT");
    qRegisterMetaType<KEYEVENT>("KEYEVENT");
    qRegisterMetaType<FRAMEBUFFER_UPDATE_REQUEST>("FRAMEBUFFER_UPDATE_REQUEST");
    qRegisterMetaType<COOKIE_DATA_HDR>("COOKIE_DATA_HDR");
    qRegisterMetaType<QMSG_HEADER>("QMSG_HEADER");
    qRegisterMetaType<control_hdr_t>("control_hdr_t");
}

int qMain(int argc, char *argv[])
{
    // Before any connection opens: phone threads read side by side.
    turnOffSqliteMemoryStatistics();
    auto app = createApplication(argc, argv);
    // At once, so a stop that comes during start-up still ends the run cleanly
    // (the event loop takes it when it starts).
    installQuitSignals();
    auto settings = std::make_unique<QSettings>(QStringLiteral("Varnholt"), QStringLiteral("Lumeport"));
    logFileCurrentPos = settings->value(QStringLiteral("logFileCurrentPos"), 0).toULongLong();
    readSwitches(app->arguments());
    setLogFileName(QStringLiteral("lumeport.log"));
    qInstallMessageHandler(logMessageHandler);
    noteStandardErrorTarget();
    TraceStream::setFilter(logHandlerKeeps);

    if (!create_dbConnection())
        return 1;

    if (!XmlDomParserCfg::loadSettings())
        TRACE_W(0, "") << QObject::tr("Error of reading the configuration file %1")
                              .arg(QLatin1String(XmlDomParserCfg::fileName()));

    auto window = std::make_unique<MainWindowImpl>();
    registerSignalTypes();
    window->show();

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
