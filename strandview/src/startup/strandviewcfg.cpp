/*
 * Defines the settings and switches as globals with their defaults, and hands the framework
 * pointers and callbacks to them through one program table. The password takes its own way: its
 * entry is marked secret, the parse hook fills it from the credential store and the save hook
 * writes it back there. Both hooks use ApplicationName as the key, so it must hold its configured
 * value before they run.
 */
#include "strandviewcfg.h"

#include "appprogram.h"
#include "browser.h"
#include "credentialstore.h"
#include "strandviewwindow.h"

QString proxyMode = QStringLiteral("off");
QString proxyHostName = QStringLiteral("proxy");
QString proxyPort = QStringLiteral("8080");
QString proxyUser = QStringLiteral("anonymous");
QString proxyPassword;
QString ApplicationName = QStringLiteral("Gullwing");

bool tagFlag = false;
bool exitFlag = false;
bool restartFlag = false;

void readStrandviewSwitches(const QStringList &arguments)
{
    // Matches the switch anywhere in an argument, so "--tag" counts as well. Flags are raised here
    // and not cleared, so a second call adds to the first.
    for (const QString &arg : arguments) {
        if (arg.contains(QLatin1String("-tag")))
            tagFlag = true;
        if (arg.contains(QLatin1String("-exit")))
            exitFlag = true;
        if (arg.contains(QLatin1String("-restart")))
            restartFlag = true;
    }
}

QVector<ConfigEntry> strandviewConfigEntries()
{
    // Built apart from the list because it needs the secret mark. Each entry points at its global,
    // which must therefore outlive the list.
    ConfigEntry password{QStringLiteral("proxyPassword"), &proxyPassword};
    password.secret = true;
    return {{QStringLiteral("proxyMode"), &proxyMode},
            {QStringLiteral("proxyHostName"), &proxyHostName},
            {QStringLiteral("proxyPort"), &proxyPort},
            {QStringLiteral("proxyUser"), &proxyUser},
            password,
            {QStringLiteral("ApplicationName"), &ApplicationName}};
}

namespace {
void passwordSaved()
{
    // An empty password removes the stored file; a failure is traced by store itself.
    CredentialStore::store(ApplicationName, proxyPassword);
}

void entriesParsed()
{
    // A password still in the file (an older version wrote it there) wins
    // and moves to the credential store at the next save.
    if (proxyPassword.isEmpty())
        proxyPassword = CredentialStore::fetch(ApplicationName);
}
}

void fillStrandviewProgram(AppProgram &program)
{
    program.configFile = QStringLiteral("strandview.xml");
    program.databaseFile = QStringLiteral("strandview.db");
    program.logFile = QStringLiteral("strandview.log");
    // Reads the global at each call, so a name changed in the settings dialog is seen without
    // filling the table again.
    program.nameFunction = [] { return ApplicationName; };
    program.dropReaderTraces = true;
    program.keepSessionsOnReset = true;
    program.showNewSessions = false;
    program.sessionCountText = QStringLiteral("The Browser widgets objects amounts are ");
    program.createSession = createBrowserSession;
    program.isSession = isBrowserSession;
    program.createMainWindow = [] { return new StrandviewWindow; };
    program.readSwitches = readStrandviewSwitches;
    program.extraConfig = strandviewConfigEntries();
    program.configSaved = passwordSaved;
    program.configParsed = entriesParsed;
    program.trayIcon = QStringLiteral(":/new/prefix1/img/globe.png");
    program.aboutLogo = QStringLiteral(":/new/prefix1/img/logo1.png");
    program.aboutText = QStringLiteral("Web pages on the phones' screens, a home page per directory number.");
    program.upperList = QStringLiteral("IpAddressesView");
    program.lowerList = QStringLiteral("DnsView");
    program.menuActions = QStringList{QStringLiteral("actionSettings"), QStringLiteral("actionAboutQt"), QString(),
                                      QStringLiteral("actionAbout")};
}

void initStrandviewResources()
{
    // Registers the resources by hand, which is needed when they sit in a static library, where
    // the linker may drop their own start-up code. The macro has to be used outside a namespace.
    Q_INIT_RESOURCE(strandview);
    Q_INIT_RESOURCE(strandviewadmin);
}
