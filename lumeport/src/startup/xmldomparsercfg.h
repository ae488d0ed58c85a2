#ifndef XMLDOMPARSERCFG_H
#define XMLDOMPARSERCFG_H

#include <QObject>
#include <QString>

#include "settingtext.h"

class QDomElement;

// Configuration values, held as text exactly as the file or the dialog gave them.
// Only the main thread writes them.
extern QString SrvPort;
extern QString AppPort;
extern QString SSLSrvPort;
extern QString SSLAppPort;
// Peers that may connect to the applications port: addresses or subnets
// ("a.b.c.d" or "a.b.c.d/bits"), separated by blanks, commas or semicolons.
extern QString AllowedAppHosts;

// The sticky-timer interval is also read by phone threads, hence the lock.
QString stickyTimerInterval();
void setStickyTimerInterval(const QString &value);

class XmlDomParserCfg : public QObject
{
    Q_OBJECT
public:
    static bool loadSettings();
    static bool saveSettings();
    static void parseEntries(const QDomElement &root);

    static const char *fileName() { return "lumeport.xml"; }
};

#endif
