#ifndef CREDENTIALSTORE_H
#define CREDENTIALSTORE_H

#include <QString>

// Keeps one secret per application name out of the configuration file: in a
// file of its own under the user's configuration folder
// ("Varnholt/<name>.secret"), readable and writable by the user only.
class CredentialStore
{
public:
    // An empty secret removes the stored one. False when it cannot be written.
    static bool store(const QString &applicationName, const QString &secret);
    // Empty when nothing is stored.
    static QString fetch(const QString &applicationName);
    static QString filePath(const QString &applicationName);
};

#endif
