#ifndef PHONECREDENTIALS_H
#define PHONECREDENTIALS_H

#include <QByteArray>
#include <QString>

// The phone user name and password that both phone handshakes check. They
// are server settings with no built-in value: the password is kept only as a
// salted hash, compared in constant time and never logged. While they are
// not set, every phone is refused.
namespace PhoneCredentials {

// True when a user name and a password hash are stored.
bool isSet();
// Compare what a phone sent with the settings. Both are false while unset
// (and the first refusal writes one warning that says how to set them).
bool checkUser(const QByteArray &user);
bool checkPassword(const QByteArray &password);

// Stores a new pair in the settings store; false when it could not be written.
bool store(const QString &user, const QByteArray &password);
// Forgets the pair held in memory so that the next check reads the store.
void reload();
// A fresh random password of printable characters.
QByteArray generatePassword();

// Command-line forms of the lumeport program (they do not start the server):
//   --init-phone-credentials FILE    when no pair is set, generates one, stores
//                                     it and writes it to FILE (mode 600)
//   --set-phone-credentials USER     reads the password from the first line of
//                                     the standard input and stores the pair
// Returns -1 when the arguments hold neither, else the exit code.
int runCommandLine(int argc, char *argv[]);

} // namespace PhoneCredentials

#endif
