/*
 * Keeps the configuration values as text, starting from built-in defaults, and moves them to and
 * from the XML configuration file. loadSettings writes the file first if there is none, parses it
 * whole and passes its root to parseEntries, which overwrites the values it finds. The ports and
 * hosts are plain globals, while the sticky-timer interval goes through a getter and a setter that
 * share a mutex.
 */
#include "xmldomparsercfg.h"
#include "text8bit.h"

#include "programdir.h"
#include "trace.h"

#include <QDomDocument>
#include <QFile>
#include <QMutex>
#include <QSaveFile>
#include <QTextStream>

QString SrvPort = QStringLiteral("44443");
QString AppPort = QStringLiteral("44444");
QString SSLSrvPort = QStringLiteral("443");
QString SSLAppPort = QStringLiteral("444");
QString AllowedAppHosts = QStringLiteral("127.0.0.1");

namespace {
QMutex stickyMutex;
QString stickyValue = QStringLiteral("30");
}

// The copy is made before the lock is released, so a reader keeps its own text when the setter
// replaces the value.
QString stickyTimerInterval()
{
    QMutexLocker lock(&stickyMutex);
    return stickyValue;
}

void setStickyTimerInterval(const QString &value)
{
    QMutexLocker lock(&stickyMutex);
    stickyValue = value;
}

bool XmlDomParserCfg::saveSettings()
{
    // Written to a temporary file and renamed over the old one, so a failed
    // write (a full disk) leaves the previous file whole and is reported.
    QSaveFile file(programFile(QString::fromLatin1(fileName())));
    if (!file.open(QIODevice::WriteOnly)) {
        TRACE_W(0, "") << QByteArray("Unable to save configuration to ") + fileName() + " file";
        return false;
    }
    QTextStream out(&file);
    out.setCodec("UTF-8");
    // Each term here must match a name compared in parseEntries, which skips an unknown one
    // silently.
    out << "<?xml version=\"1.0\"?>\n"
        << "<doc>\n"
        << "    <entry term = \"SrvPort\">" << xmlEscaped(SrvPort) << "</entry>\n"
        << "    <entry term = \"AppPort\">" << xmlEscaped(AppPort) << "</entry>\n"
        << "    <entry term = \"SSLSrvPort\">" << xmlEscaped(SSLSrvPort) << "</entry>\n"
        << "    <entry term = \"SSLAppPort\">" << xmlEscaped(SSLAppPort) << "</entry>\n"
        << "    <entry term = \"StickyTimerInterval\">" << xmlEscaped(stickyTimerInterval()) << "</entry>\n"
        << "    <entry term = \"AllowedAppHosts\">" << xmlEscaped(AllowedAppHosts) << "</entry>\n"
        << "</doc>\n";
    // The stream buffers its text, so it is emptied into the file before commit() puts the file in
    // place. If the stream failed, commit() is not reached and the old file stays.
    out.flush();
    if (out.status() != QTextStream::Ok || !file.commit()) {
        TRACE_W(0, "") << QByteArray("Unable to save configuration to ") + fileName() + " file";
        return false;
    }
    return true;
}

bool XmlDomParserCfg::loadSettings()
{
    const QString path = programFile(QString::fromLatin1(fileName()));
    if (!QFile::exists(path))
        saveSettings();

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        TRACE_W(0, "") << QByteArray("Unable to open configuration file ") + fileName();
        return false;
    }
    QDomDocument doc;
    QString error;
    int line = 0;
    int column = 0;
    if (!doc.setContent(&file, true, &error, &line, &column)) {
        // arg() fills the lowest number left, so %2, %3 and %4 take line, column and error in
        // turn.
        const QString msg = QStringLiteral("DOM Parser of %1: ").arg(QLatin1String(fileName()))
            + QStringLiteral("Parse error at line %2, column %3:\n%4").arg(line).arg(column).arg(error);
        TRACE_W(1, "") << to8Bit(msg);
        return false;
    }
    parseEntries(doc.documentElement());
    return true;
}

// A setting without an entry keeps its value, and of two entries with the same term the later
// wins. The text is taken as it stands: a SrvPort entry holding 8080 sets SrvPort to "8080", an
// empty one sets it to an empty string.
void XmlDomParserCfg::parseEntries(const QDomElement &root)
{
    for (QDomNode node = root.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement e = node.toElement();
        if (e.isNull() || e.tagName() != QLatin1String("entry"))
            continue;
        const QString term = e.attribute(QStringLiteral("term"));
        const QString value = e.text();
        if (term == QLatin1String("SrvPort"))
            SrvPort = value;
        else if (term == QLatin1String("AppPort"))
            AppPort = value;
        else if (term == QLatin1String("SSLSrvPort"))
            SSLSrvPort = value;
        else if (term == QLatin1String("SSLAppPort"))
            SSLAppPort = value;
        else if (term == QLatin1String("StickyTimerInterval"))
            setStickyTimerInterval(value);
        else if (term == QLatin1String("AllowedAppHosts"))
            AllowedAppHosts = value;
    }
}
