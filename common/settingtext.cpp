#include "settingtext.h"

int portValue(const QString &text)
{
    bool ok = false;
    const int port = text.trimmed().toInt(&ok, 10);
    return ok && port >= 1 && port <= 65535 ? port : 0;
}

QString xmlEscaped(const QString &value)
{
    QString out = value;
    out.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    out.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    out.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return out;
}

bool hasSwitch(const QStringList &arguments, const char *name)
{
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i).contains(QLatin1String(name)))
            return true;
    }
    return false;
}
