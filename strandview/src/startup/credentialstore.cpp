/*
 * Derives the path from the application name alone, so store and fetch meet on the same file for
 * as long as the name is unchanged. A save goes through a temporary file that replaces the old one
 * on commit, so a failed save leaves the previous secret in place. store traces its failures
 * without the secret and returns false; fetch gives an empty text both for a missing file and for
 * one that cannot be opened.
 */
#include "credentialstore.h"

#include "trace.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStandardPaths>

QString CredentialStore::filePath(const QString &applicationName)
{
    // The name comes from the configuration file: it must not lead out of the folder.
    QString safe = applicationName;
    // Dots and slashes are replaced too, one underscore for each character: "../x" becomes "___x".
    safe.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]")), QStringLiteral("_"));
    if (safe.isEmpty())
        safe = QStringLiteral("_");
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return base + QStringLiteral("/Varnholt/") + safe + QStringLiteral(".secret");
}

bool CredentialStore::store(const QString &applicationName, const QString &secret)
{
    const QString path = filePath(applicationName);
    if (secret.isEmpty()) {
        if (QFile::exists(path) && !QFile::remove(path)) {
            TRACE_W(1, "") << "Unable to remove the stored proxy password";
            return false;
        }
        return true;
    }
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) {
        TRACE_W(1, "") << "Unable to create the folder of the stored proxy password" << dir;
        return false;
    }
    // mkpath also succeeds on a folder that already exists, so the mode is set at every save.
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        TRACE_W(1, "") << "Unable to store the proxy password in" << path;
        return false;
    }
    // Owner only before a byte is written; the rename keeps the mode.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // QSaveFile remembers a failed write and commit then returns false, so the result is tested
    // once, below.
    file.write(secret.toUtf8());
    if (!file.commit()) {
        TRACE_W(1, "") << "Unable to store the proxy password in" << path;
        return false;
    }
    return true;
}

QString CredentialStore::fetch(const QString &applicationName)
{
    QFile file(filePath(applicationName));
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return QString();
    // A password is short; a huge file is no password.
    return QString::fromUtf8(file.read(4096));
}
