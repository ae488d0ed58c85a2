/*
 * Checks and converts the text of settings and arguments, with no state kept between calls.
 */
#include "settingtext.h"

int portValue(const QString &text)
{
    bool ok = false;
    const int port = text.trimmed().toInt(&ok, 10);
    return ok && port >= 1 && port <= 65535 ? port : 0;
}

bool ipv4Value(const QString &text, quint32 *address)
{
    const QStringList parts = text.trimmed().split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    quint32 value = 0;
    for (const QString &part : parts) {
        // An empty part comes from doubled dots, as in "1..2.3"; the limit of three digits also
        // keeps the conversion below from overflowing.
        if (part.isEmpty() || part.size() > 3)
            return false;
        for (QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        }
        const uint number = part.toUInt(nullptr, 10);
        if (number > 255)
            return false;
        value = (value << 8) | number;
    }
    // Written only on success, so a refused text leaves the caller's value alone.
    if (address)
        *address = value;
    return true;
}

QString xmlEscaped(const QString &value)
{
    QString out = value;
    // The ampersand goes first, or the "&lt;" made from "<" would become "&amp;lt;".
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
