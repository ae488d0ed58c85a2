#ifndef STRANDVIEWCFG_H
#define STRANDVIEWCFG_H

#include <QString>
#include <QStringList>
#include <QVector>

struct AppProgram;
struct ConfigEntry;

// Strandview's own configuration values, after the framework's SrvIp, SrvPort
// and SSLSrvPort in strandview.xml. Texts, as the file holds them.
extern QString proxyMode;       // exactly "on" turns the HTTP proxy on
extern QString proxyHostName;
extern QString proxyPort;
extern QString proxyUser;
extern QString proxyPassword;   // never in the file nor in a trace line
extern QString ApplicationName; // registration and settings-store name

// Start-up switches of Strandview beyond "-d" and "-w".
extern bool tagFlag;     // "-tag": every page must carry the page marker
extern bool exitFlag;    // "-exit": a failed page ends its session
extern bool restartFlag; // "-restart": a failed page sends its session home later

// Sets the three flags from the arguments after the program path.
void readStrandviewSwitches(const QStringList &arguments);

// The configuration keys that follow the framework's three, in file order.
QVector<ConfigEntry> strandviewConfigEntries();

// Fills the program's table: files, names, session widget, window, keys and
// the password's storage hooks.
void fillStrandviewProgram(AppProgram &program);

// The compiled-in icons of the browser screens and the window.
void initStrandviewResources();

#endif
