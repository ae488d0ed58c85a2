#ifndef XMLDOMPARSERCFG_H
#define XMLDOMPARSERCFG_H

#include <QObject>
#include <QString>

#include "settingtext.h"

class QDomElement;

// The server an application connects to; texts, as the file holds them.
extern QString SrvIp;      // "127.0.0.1"
extern QString SrvPort;    // "44444"
extern QString SSLSrvPort; // "444"

// The application's XML configuration file next to the program (its name
// comes from the program's table): SrvIp, SrvPort, SSLSrvPort and the
// program's further keys.
class XmlDomParserCfg : public QObject
{
    Q_OBJECT

public:
    static bool loadSettings();
    // Replaces the file whole; false (with a trace) when it cannot be written.
    static bool saveSettings();
    static void parseEntries(const QDomElement &root);
    static QString filePath();
};

#endif
