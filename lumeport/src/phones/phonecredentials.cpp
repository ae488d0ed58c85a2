/*
 * Checks phone logins against one user name and a salted PBKDF2 hash kept in QSettings, and
 * handles the command line options that set them. The settings are read on first use into a cached
 * copy under a mutex, and reload() empties that copy. A password is first compared through a fast
 * digest of the last one that passed; otherwise it goes through the slow derivation, one caller at
 * a time. Where both locks are needed, slowMutex is taken before mutex, and mutex is not held
 * while a key is derived.
 */
#include "phonecredentials.h"

#include "text8bit.h"
#include "trace.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QSettings>
#include <QTextStream>

#include <cstdio>

namespace PhoneCredentials {

namespace {
const char *const Organisation = "Varnholt";
const char *const Application = "Lumeport";
const char *const UserKey = "Phones/User";
const char *const SaltKey = "Phones/PasswordSalt";
const char *const HashKey = "Phones/PasswordHash";
const char *const IterationsKey = "Phones/PasswordIterations";
constexpr int DefaultIterations = 20000;
constexpr int HashLength = 32;

// Replaced as a whole on reload, so the digest in verified goes together with the salt and hash it
// was checked against.
struct Stored
{
    bool loaded = false;
    QByteArray user;
    QByteArray salt;
    QByteArray hash;
    int iterations = DefaultIterations;
    // A fast digest of the last password that passed the slow check, so that
    // thousands of phones reconnecting do not each pay the slow hash.
    QByteArray verified;
};

// Guards stored and lastWarning; the functions ending in Locked expect the caller to hold it.
QMutex mutex;
// One slow check at a time: phones that log in together wait for the first
// one and then pass through the fast digest instead of each paying the hash.
QMutex slowMutex;
Stored stored;
qint64 lastWarning = 0;


void loadLocked()
{
    if (stored.loaded)
        return;
    QSettings s{QString::fromLatin1(Organisation), QString::fromLatin1(Application)};
    stored = Stored();
    stored.user = to8Bit(s.value(QLatin1String(UserKey)).toString());
    stored.salt = QByteArray::fromBase64(s.value(QLatin1String(SaltKey)).toByteArray());
    stored.hash = QByteArray::fromBase64(s.value(QLatin1String(HashKey)).toByteArray());
    // A missing key gives 20000; text that is no number converts to 0 and is raised to 1.
    stored.iterations = qBound(1, s.value(QLatin1String(IterationsKey), DefaultIterations).toInt(), 10000000);
    // Only a complete pair counts; an unset state is read again next time.
    stored.loaded = !stored.user.isEmpty() && !stored.salt.isEmpty() && stored.hash.size() == HashLength;
}

// Gathers the differences of all bytes instead of stopping at the first, so the time taken does
// not tell how many leading bytes match. For example 0x41 against 0x43 leaves 0x02 in diff, and
// later equal bytes cannot clear it.
bool constantTimeEqual(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (int i = 0; i < a.size(); ++i)
        diff |= uchar(a.at(i)) ^ uchar(b.at(i));
    return diff == 0;
}

// The result is HashLength (32) bytes long, which loadLocked() demands of a stored hash; changing
// the length makes stored credentials count as unset.
QByteArray derive(const QByteArray &password, const QByteArray &salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password, salt, iterations, HashLength);
}

// Kept in memory only: store() writes just the slow hash to the settings.
QByteArray quickDigest(const QByteArray &password, const QByteArray &salt)
{
    return QCryptographicHash::hash(salt + password, QCryptographicHash::Sha256);
}

void warnUnsetLocked()
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // At most one warning in 600000 ms (ten minutes), however many phones are refused; 0 means
    // none was given yet.
    if (lastWarning && now - lastWarning < 10 * 60 * 1000)
        return;
    lastWarning = now;
    TRACE_W(1, "") << "Phone user name and password are not set: every phone is refused."
                   << "Set them with: lumeport --set-phone-credentials USER (password on standard input)";
}
}

bool isSet()
{
    QMutexLocker lock(&mutex);
    loadLocked();
    return stored.loaded;
}

bool checkUser(const QByteArray &user)
{
    QMutexLocker lock(&mutex);
    loadLocked();
    if (!stored.loaded) {
        warnUnsetLocked();
        return false;
    }
    return constantTimeEqual(user, stored.user);
}

// Works on copies taken under the lock, so that other checks can go on while this one hashes.
bool checkPassword(const QByteArray &password)
{
    QByteArray salt, hash, verified;
    int iterations;
    {
        QMutexLocker lock(&mutex);
        loadLocked();
        if (!stored.loaded) {
            warnUnsetLocked();
            return false;
        }
        salt = stored.salt;
        hash = stored.hash;
        verified = stored.verified;
        iterations = stored.iterations;
    }
    const QByteArray quick = quickDigest(password, salt);
    if (!verified.isEmpty() && constantTimeEqual(quick, verified))
        return true;
    QMutexLocker slow(&slowMutex);
    {
        // Another phone may have passed with the same password while this one waited for
        // slowMutex. The salt is compared because the credentials may have been replaced
        // meanwhile, and then the digest made with the old salt means nothing.
        QMutexLocker lock(&mutex);
        if (!stored.verified.isEmpty() && stored.salt == salt && constantTimeEqual(quick, stored.verified))
            return true;
    }
    if (!constantTimeEqual(derive(password, salt, iterations), hash))
        return false;
    QMutexLocker lock(&mutex);
    // A reload during the derivation leaves stored empty or with another salt; the digest is then
    // not kept, as it belongs to the old credentials.
    if (stored.loaded && stored.salt == salt)
        stored.verified = quick;
    return true;
}

bool store(const QString &user, const QByteArray &password)
{
    if (user.isEmpty() || password.isEmpty())
        return false;
    QByteArray salt(16, '\0');
    // The 16 bytes are filled as four 32-bit numbers, so the salt's size must stay a multiple of
    // 4.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(salt.data()), salt.size() / 4);
    const QByteArray hash = derive(password, salt, DefaultIterations);
    QSettings s{QString::fromLatin1(Organisation), QString::fromLatin1(Application)};
    s.setValue(QLatin1String(UserKey), user);
    s.setValue(QLatin1String(SaltKey), salt.toBase64());
    s.setValue(QLatin1String(HashKey), hash.toBase64());
    s.setValue(QLatin1String(IterationsKey), DefaultIterations);
    // Writes the values out now, so that status() below can report a failed write.
    s.sync();
    // Empties the copy of this process only; a server already running keeps its own until it
    // restarts.
    reload();
    return s.status() == QSettings::NoError;
}

void reload()
{
    QMutexLocker lock(&mutex);
    stored = Stored();
}

QByteArray generatePassword()
{
    // Leaves out l, o, I, O, 0 and 1, which are easily misread. The 56 characters left plus the
    // closing zero make sizeof 57, so bounded(56) picks an index from 0 to 55.
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QByteArray out;
    for (int i = 0; i < 20; ++i)
        out.append(alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet - 1))]);
    return out;
}

// Acts on the first of the two options it finds and returns an exit code: 0 done, 1 not stored, 2
// wrong use. Without either it returns -1 and has created no QCoreApplication, of which a process
// may have only one.
int runCommandLine(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg != "--init-phone-credentials" && arg != "--set-phone-credentials")
            continue;
        if (i + 1 >= argc) {
            std::fprintf(stderr, "%s needs an argument\n", arg.constData());
            return 2;
        }
        QCoreApplication app(argc, argv);
        const QString operand = QString::fromLocal8Bit(argv[i + 1]);
        if (arg == "--set-phone-credentials") {
            // Read from standard input because other processes can see command line arguments.
            QTextStream in(stdin);
            const QByteArray password = in.readLine().toUtf8();
            if (password.isEmpty()) {
                std::fprintf(stderr, "No password on the standard input; nothing changed.\n");
                return 2;
            }
            if (!store(operand, password)) {
                std::fprintf(stderr, "The settings could not be written.\n");
                return 1;
            }
            std::printf("Phone user name and password stored. Restart the server for phones to use them.\n");
            return 0;
        }
        // Running the option again keeps the existing password, so phones already set up can still
        // log in.
        if (isSet()) {
            std::printf("Phone user name and password are already set");
            if (QFileInfo::exists(operand))
                std::printf(" (see %s)", qPrintable(operand));
            std::printf(".\n");
            return 0;
        }
        const QString user = QStringLiteral("phone");
        const QByteArray password = generatePassword();
        QSaveFile file(operand);
        if (!file.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "Cannot write %s\n", qPrintable(operand));
            return 1;
        }
        // Narrowed before the password is written.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write("# Phone credentials of this server; enter them in the phones' settings.\n");
        file.write("user=" + user.toUtf8() + "\npassword=" + password + "\n");
        // The file comes first: the settings hold only a hash, so storing that and then failing to
        // commit would leave a password nobody can read. If commit() fails, store() is not called.
        if (!file.commit() || !store(user, password)) {
            std::fprintf(stderr, "Cannot store the phone credentials.\n");
            return 1;
        }
        QFile::setPermissions(operand, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        std::printf("Phone user name and password generated; read them in %s\n", qPrintable(operand));
        return 0;
    }
    return -1;
}

} // namespace PhoneCredentials
