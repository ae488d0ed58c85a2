/*
 * Holds the server settings as global texts and carries them to and from an XML file. entries()
 * ties each key to the variable behind it, and both saveSettings() and parseEntries() walk that
 * table, so a key added there is written and read alike. loadSettings() creates a missing file
 * first, then parses it, and the program's hooks run after a successful save or parse.
 */
#include "xmldomparsercfg.h"
#include "text8bit.h"

#include "appprogram.h"
#include "programdir.h"
#include "trace.h"

#include <QDomDocument>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>

// These defaults hold until parseEntries() overwrites them, and go into a newly created file.
QString SrvIp = QStringLiteral("127.0.0.1");
QString SrvPort = QStringLiteral("44444");
QString SSLSrvPort = QStringLiteral("444");

namespace {
QVector<ConfigEntry> entries()
{
    // The table holds pointers to the variables, not copies, so writing through an entry changes
    // the setting itself.
    QVector<ConfigEntry> all{{QStringLiteral("SrvIp"), &SrvIp},
                             {QStringLiteral("SrvPort"), &SrvPort},
                             {QStringLiteral("SSLSrvPort"), &SSLSrvPort}};
    all += appProgram().extraConfig;
    return all;
}

QByteArray fileName()
{
    return appProgram().configFile.toUtf8();
}
}

QString XmlDomParserCfg::filePath()
{
    return programFile(appProgram().configFile);
}

bool XmlDomParserCfg::saveSettings()
{
    // Written beside the old file and renamed over it, so a failed write
    // (a full disk) leaves the previous file whole and is reported.
    QSaveFile file(filePath());
    if (!file.open(QIODevice::WriteOnly)) {
        TRACE_W(0, "") << QByteArray("Unable to save configuration to ") + fileName() + " file";
        return false;
    }
    QTextStream out(&file);
    out.setCodec("UTF-8");
    out << "<?xml version=\"1.0\"?>\n"
        << "<doc>\n";
    // A secret entry, or one without a variable, keeps its key in the file with an empty text.
    for (const ConfigEntry &e : entries())
        out << "    <entry term = \"" << e.key << "\">" << xmlEscaped(e.value && !e.secret ? *e.value : QString()) << "</entry>\n";
    out << "</doc>\n";
    // Pushes the buffered text into the file, so that the status checked next covers all of it.
    out.flush();
    // A stream error skips commit(), and the old file then stays as it was.
    if (out.status() != QTextStream::Ok || !file.commit()) {
        TRACE_W(0, "") << QByteArray("Unable to save configuration to ") + fileName() + " file";
        return false;
    }
    if (appProgram().configSaved)
        appProgram().configSaved();
    return true;
}

bool XmlDomParserCfg::loadSettings()
{
    const QString path = filePath();
    // A first start writes the current values, then reads them back like any other file. If the
    // write fails, the open below reports it.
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
        const QString msg = QStringLiteral("DOM Parser of <b>%1</b>: <br>").arg(QString::fromUtf8(fileName()))
            + QStringLiteral("Parse error at line %2, column %3:\n%4").arg(line).arg(column).arg(error);
        TRACE_W(1, "") << to8Bit(msg);
        return false;
    }
    parseEntries(doc.documentElement());
    return true;
}

void XmlDomParserCfg::parseEntries(const QDomElement &root)
{
    const QVector<ConfigEntry> all = entries();
    const QString previousAddress = SrvIp;
    // Looks at the root's direct children only. An unknown term is skipped, a missing one leaves
    // its variable unchanged, and of two entries with the same term the later wins.
    for (QDomNode node = root.firstChild(); !node.isNull(); node = node.nextSibling()) {
        const QDomElement e = node.toElement();
        if (e.isNull() || e.tagName() != QLatin1String("entry"))
            continue;
        const QString term = e.attribute(QStringLiteral("term"));
        for (const ConfigEntry &entry : all) {
            if (entry.value && entry.key == term)
                *entry.value = e.text();
        }
    }
    // Only an address the connection reads as the user means it is taken: an
    // octal reading or a null address retried without end helps no one.
    if (!ipv4Value(SrvIp)) {
        TRACE_W(0, "") << to8Bit(QStringLiteral("Server address \"%1\" in %2 is not four decimal numbers from 0 to 255: \"%3\" is used")
                                     .arg(SrvIp, QString::fromUtf8(fileName()), previousAddress));
        SrvIp = previousAddress;
    }
    // Runs after the address check, so the hook sees the address that will be used.
    if (appProgram().configParsed)
        appProgram().configParsed();
}
