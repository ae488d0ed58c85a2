#ifndef APPPROGRAM_H
#define APPPROGRAM_H

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class QObject;
class QWidget;
class mainWdgtImpl;

// A configuration value beyond the three that every application keeps; it is
// read from and written to the program's XML file after them, in list order.
struct ConfigEntry
{
    QString key;
    QString *value = nullptr;
    // A secret: the file gets an empty value; the program keeps it elsewhere
    // (configSaved/configParsed below).
    bool secret = false;
};

// What differs between notepad, paging and strandview. Each program fills one
// of these and hands it to qMain; the framework code is otherwise the same.
struct AppProgram
{
    QString configFile;   // "notepad.xml", next to the program
    QString databaseFile; // "notepad.db"
    QString logFile;      // "notepad.log"

    // Registration name and settings-store name. A fixed text, or a function
    // when the program reads it from its configuration (strandview).
    QString fixedName;
    std::function<QString()> nameFunction;

    // The handler goes in before the database opens unless the program wants
    // it after the database and the codec, right before the main window.
    bool handlerAfterDatabase = false;
    // Debug lines of the message reader ("[ 101 ]") neither echoed nor logged.
    bool dropReaderTraces = false;

    // Session widgets: closed or kept when the server connection breaks,
    // shown by the framework after creation or left to the widget.
    bool keepSessionsOnReset = false;
    bool showNewSessions = true;
    QString sessionCountText; // "The Notepad widgets objects amount is "

    // Creates the session widget of a phone screen session: (appId, session
    // id, phone model, main window); the widget is a child of the main window
    // and a window of its own. Returns null or throws (a bool or any
    // exception) when the session cannot be served.
    std::function<QWidget *(int, const QString &, quint8, mainWdgtImpl *)> createSession;
    // Tells the program's session widgets from the main window's other children.
    std::function<bool(const QObject *)> isSession;

    // The program's main window (its data views on top of the framework half).
    std::function<mainWdgtImpl *()> createMainWindow;

    // Start-up switches beyond "-d" and "-w"; gets every argument after the program path.
    std::function<void(const QStringList &)> readSwitches;

    // Further configuration keys of the program.
    QVector<ConfigEntry> extraConfig;
    // Run after the file was written, and after its entries were read: where
    // a program stores and fetches the values that stay out of the file.
    std::function<void()> configSaved;
    std::function<void()> configParsed;

    // Window chrome.
    QString trayIcon;   // ":/new/prefix1/img/winmain.png"
    QString aboutLogo;  // ":/new/prefix1/img/logo1.png"
    QString aboutText;  // second cell of the About box
    QString upperList;  // object name of the list that PriorButton/NextButton move
    QString lowerList;  // the list of PriorButton_2/NextButton_2
    QStringList menuActions; // object names of the Menu button's actions; "" is a separator

    QString applicationName() const { return nameFunction ? nameFunction() : fixedName; }
};

// The program being run; set once by qMain (or by a test) before anything else.
const AppProgram &appProgram();
void setAppProgram(const AppProgram &program);

#endif
