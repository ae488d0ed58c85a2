// phonesim: plays one phone against a running server.
#include "phonecontrolchannel.h"
#include "phonemodel.h"
#include "phonescreenchannel.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>
#include <QTimer>

#include <cstdio>

namespace {

// The stream is built on the first call and then shared by all output, so lines keep their order.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

void say(const QString &line)
{
    // QTextStream buffers what it is given. The flush after each line lets a program reading
    // stdout through a pipe see progress while the phone still runs.
    out() << line << '\n';
    out().flush();
}

// "user=..." / "password=..." lines (also "name: value"); '#' starts a comment.
bool readCredentials(const QString &fileName, QByteArray &user, QByteArray &password)
{
    QFile file(fileName);
    // False means just that the file could not be opened. A file without a usable line still gives
    // true and leaves both arguments as they were.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine().trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // The first '=' splits the line, and ':' is tried when there is none. "password=a:b"
        // therefore gives the value "a:b".
        int sep = line.indexOf('=');
        if (sep < 0)
            sep = line.indexOf(':');
        if (sep < 0)
            continue;
        const QByteArray key = line.left(sep).trimmed().toLower();
        const QByteArray value = line.mid(sep + 1).trimmed();
        // Keys match by part of their text, with "pass" tested first, so "user_password" sets the
        // password and not the user. When a key is repeated, the last line wins.
        if (key.contains("pass"))
            password = value;
        else if (key.contains("user"))
            user = value;
    }
    return true;
}

bool parseKey(const QString &text, quint32 &key)
{
    bool ok = false;
    // The order of the cases matters for single digits: "5" is taken as the character and gives
    // 53, while "13" is read as the decimal number 13 and "0x41" as 65. Empty or unreadable text
    // leaves ok false, and the caller must not use the key then.
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        key = text.mid(2).toUInt(&ok, 16);
    else if (text.size() == 1)
        key = text.at(0).unicode(), ok = true;
    else
        key = text.toUInt(&ok);
    return ok;
}

// Runs what the phone is told to do, one step after the other.
class Phone : public QObject
{
public:
    // Wires both channels to step(), which works out from the current state what to do, so the
    // signals carry no script position. The reports are connected with this object as context,
    // which lets finish() cut them off together with the other connections. The screen channel is
    // created even when no application is named, but it is connected only if there is one.
    Phone(const PhoneControlChannel::Identity &id, int model, const QByteArray &app, QObject *parent)
        : QObject(parent), m_control(id, this), m_model(model), m_app(app)
    {
        PhoneScreenChannel::Identity sid;
        sid.user = id.user;
        sid.password = id.password;
        sid.hwid = id.hwid;
        sid.application = app;
        m_screen = new PhoneScreenChannel(sid, model, this);
        connect(&m_control, &PhoneControlChannel::report, this, &say);
        connect(m_screen, &PhoneScreenChannel::report, this, &say);
        // The PrimeDN cookie goes out before the screen connection is started, and both wait for
        // the list. Host, port and number are read here and not in the constructor, so they can be
        // filled in after construction.
        connect(&m_control, &PhoneControlChannel::listReceived, this, [this] {
            if (!m_dn.isEmpty())
                m_control.sendPrimeDn(m_dn);
            if (!m_app.isEmpty())
                m_screen->connectTo(m_host, m_port);
            step();
        });
        // The flag is set before step() runs, because step() decides by it whether the close is a
        // failure. A repeated closed() does no harm: the flag is merely set again.
        connect(&m_control, &PhoneControlChannel::closed, this, [this] { m_controlClosed = true; step(); });
        connect(m_screen, &PhoneScreenChannel::closed, this, [this] { m_screenClosed = true; step(); });
        connect(m_screen, &PhoneScreenChannel::updated, this, [this] { step(); });
        connect(m_screen, &PhoneScreenChannel::initialisedChanged, this, [this] { step(); });
        // The tick is needed as well as the signals: the end of a wait raises no signal, and
        // frames arriving on the control channel are not connected to step(). An "expect" is
        // therefore noticed at the next tick, about 20 ms later at most when the event loop is
        // free.
        m_tick.setInterval(20);
        connect(&m_tick, &QTimer::timeout, this, [this] { step(); });
    }

    // These fields are the settings main() fills in, and they must be complete before start().
    QString m_host;
    quint16 m_port = 44443;
    QByteArray m_dn;
    QStringList m_steps; // script lines
    bool m_stay = false;

    // Connecting returns at once and the rest happens in the event loop. Early ticks are harmless,
    // as step() returns until the application list is complete.
    void start()
    {
        m_control.connectTo(m_host, m_port);
        m_tick.start();
    }

    bool finished() const { return m_done; }
    bool succeeded() const { return m_ok; }

private:
    // The first call decides the result; later calls return at once, so a success after a failure
    // cannot overwrite it.
    void finish(bool ok, const QString &why = QString())
    {
        if (m_done)
            return;
        m_done = true;
        m_ok = ok;
        if (!m_stay) {
            // What the sockets report while the program ends is no news.
            disconnect(&m_control, nullptr, this, nullptr);
            disconnect(m_screen, nullptr, this, nullptr);
        }
        if (!why.isEmpty())
            say(why);
        // With m_stay a success leaves the event loop running, and the timeout in main() ends it
        // with code 0. A failure ends the program with code 1 in either case.
        if (!m_stay || !ok)
            QCoreApplication::exit(ok ? 0 : 1);
    }

    bool screenNeeded() const { return !m_app.isEmpty(); }

    // Moves the script as far as it can go and returns when something has to be waited for. It may
    // be called at any time and as often as wanted, since m_next and the wait timer hold the
    // position between calls.
    void step()
    {
        if (m_done)
            return;
        // A close after the list has arrived is not a failure by itself: steps that need no more
        // from the server can still run.
        if (m_controlClosed && !m_control.listComplete())
            return finish(false, QStringLiteral("failed: no application list"));
        if (!m_control.listComplete())
            return;
        if (screenNeeded()) {
            // A screen channel that closes before it is initialised can never become ready, so
            // waiting on would only run into the timeout. Once it has been initialised, a close
            // matters just to a "frames" step that still lacks updates.
            if (m_screenClosed && !m_screen->initialised())
                return finish(false, QStringLiteral("failed: screen channel refused"));
            if (!m_screen->initialised())
                return;
        }
        for (;;) {
            // A wait holds whatever follows it, the end of the script too.
            if (m_waitUntil.isValid() && !m_waitUntil.hasExpired(m_waitMs))
                return;
            // An invalid timer means that no wait is in force. Clearing it here keeps an expired
            // wait from being looked at again before later steps.
            m_waitUntil.invalidate();
            if (m_next >= m_steps.size())
                break;
            // A false result leaves m_next where it is, so the same step is tried again on the
            // next call. Steps that can return false must therefore bear being repeated.
            if (!runStep(m_steps.at(m_next)))
                return; // waiting for something
            ++m_next;
        }
        finish(true, QStringLiteral("done"));
    }

    // False while the step waits; true when it is done.
    bool runStep(const QString &line)
    {
        // Runs of spaces count as one separator. Blank lines and lines starting with '#' are done
        // at once, so a script can hold both.
        const QStringList w = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (w.isEmpty() || w.first().startsWith(QLatin1Char('#')))
            return true;
        const QString cmd = w.first().toLower();
        // A missing word reads as an empty string, which toInt() turns into 0; no step has to
        // check the number of words just to stay in range.
        const auto arg = [&w](int i) { return w.value(i); };
        if (cmd == QLatin1String("frames")) {
            // N is compared with the channel's count as it stands, not with a count taken when the
            // step began: with one update counted, "frames 2" waits for one more. The close is a
            // failure only when updates are still lacking, so a screen that delivered enough and
            // then closed passes.
            if (m_screenClosed && m_screen->updateCount() < arg(1).toInt()) {
                finish(false, QStringLiteral("failed: screen closed after %1 update(s)").arg(m_screen->updateCount()));
                return false;
            }
            return m_screen->updateCount() >= arg(1).toInt();
        }
        if (cmd == QLatin1String("wait")) {
            // The step moves m_next on by itself and returns false, so step() stops here and finds
            // the running timer next time. Without the increment the same wait would start afresh
            // after each expiry. "wait" without a number waits 0 ms but still gives the event loop
            // a turn.
            m_waitMs = arg(1).toInt();
            m_waitUntil.start();
            ++m_next;
            return false;
        }
        if (cmd == QLatin1String("expect")) {
            // Until the server has sent command CMD N times in all.
            const int wanted = qMax(1, arg(2).toInt());
            // The count covers the frames the control channel has kept since the start. After one
            // command 6, a second "expect 6" passes at once; waiting for another one takes "expect
            // 6 2". A missing or zero N counts as 1.
            int seen = 0;
            for (const ControlFrame &f : m_control.frames())
                seen += f.cmd == arg(1).toInt() ? 1 : 0;
            if (seen < wanted && m_controlClosed) {
                finish(false, QStringLiteral("failed: control channel closed before command %1").arg(arg(1)));
                return false;
            }
            return seen >= wanted;
        }
        if (cmd == QLatin1String("save")) {
            // Saving fails when there is no picture yet as well as when the file cannot be
            // written, so a "frames" step normally comes first.
            if (m_screen->saveScreen(arg(1)))
                say(QStringLiteral("saved %1").arg(arg(1)));
            else
                finish(false, QStringLiteral("failed: cannot save %1").arg(arg(1)));
            return true;
        }
        quint32 key = 0;
        // The key is parsed as part of the condition, so a key step with an unreadable K falls
        // through to the unknown-step message and sends nothing.
        if ((cmd == QLatin1String("key") || cmd == QLatin1String("keydown") || cmd == QLatin1String("keyup"))
            && parseKey(arg(1), key)) {
            // "key" passes both tests and sends press, then release; "keydown" and "keyup" send
            // one half each, which lets a script hold a key across other steps.
            if (cmd != QLatin1String("keyup"))
                m_screen->sendKey(key, true);
            if (cmd != QLatin1String("keydown"))
                m_screen->sendKey(key, false);
            return true;
        }
        if (cmd == QLatin1String("pointer") || cmd == QLatin1String("move")) {
            // Without a mask "pointer" uses 1 and "move" uses 0. "pointer 10 20" sends mask 1 and
            // then mask 0 at 10,20, while "move 10 20 1" sends one event with the button held, as
            // a drag needs. Numbers too large for the field are cut to its width.
            const quint8 mask = quint8(w.size() > 3 ? arg(3).toUInt() : (cmd == QLatin1String("pointer") ? 1 : 0));
            m_screen->sendPointer(mask, quint16(arg(1).toUInt()), quint16(arg(2).toUInt()));
            if (cmd == QLatin1String("pointer"))
                m_screen->sendPointer(0, quint16(arg(1).toUInt()), quint16(arg(2).toUInt()));
            return true;
        }
        if (cmd == QLatin1String("cut")) {
            // The text is taken from the line and not from the split words, so spaces inside it
            // survive: "cut a  b" sends both spaces.
            m_screen->sendCutText(line.section(QLatin1Char(' '), 1).toLatin1());
            return true;
        }
        if (cmd == QLatin1String("dn")) {
            m_control.sendPrimeDn(arg(1).toLatin1());
            return true;
        }
        if (cmd == QLatin1String("cookie")) {
            // The cookie is public unless the third argument is exactly "private".
            m_control.sendCookie(arg(1).toLatin1(), arg(2).toLatin1(), arg(3) != QLatin1String("private"));
            return true;
        }
        if (cmd == QLatin1String("status")) {
            // With a second number that status is sent as given. With one number or none, the
            // channel uses its stored status value, the one that "reply 11 STATUS" changes.
            if (w.size() > 2)
                m_control.sendStatus(arg(1).toInt(), arg(2).toInt());
            else
                m_control.sendStatus(w.size() > 1 ? arg(1).toInt() : 0);
            return true;
        }
        // Status replies from now on: to one command, or to the microphone's
        // or the speaker's two commands (status 0 when none is given).
        if (cmd == QLatin1String("reply") && w.size() > 2) {
            m_control.setReply(arg(1).toInt(), arg(2).toInt());
            return true;
        }
        if (cmd == QLatin1String("microphone") || cmd == QLatin1String("speaker")) {
            const bool microphone = cmd == QLatin1String("microphone");
            const qint32 status = w.size() > 1 ? arg(1).toInt() : 0;
            // Both commands of the device get the same answer: "speaker 1" makes commands 1 and 16
            // be answered with status 1. This sets later answers and sends nothing now.
            m_control.setReply(microphone ? 2 : 1, status);
            m_control.setReply(microphone ? 17 : 16, status);
            return true;
        }
        if (cmd == QLatin1String("callstate") && w.size() > 1) {
            m_control.sendCookie("CallState", arg(1).toLatin1());
            return true;
        }
        // The word itself, in upper case, becomes the cookie's value: "ringing" sends RINGING.
        // "callstate" passes its word on unchanged.
        if (cmd == QLatin1String("ringing") || cmd == QLatin1String("idle")) {
            m_control.sendCookie("CallState", cmd.toUpper().toLatin1());
            return true;
        }
        // An unknown step does not stop the script. Known steps lacking a required argument, such
        // as "reply 6", also end up here.
        say(QStringLiteral("script: unknown step \"%1\" skipped").arg(line));
        return true;
    }

    PhoneControlChannel m_control;
    PhoneScreenChannel *m_screen = nullptr;
    int m_model;
    QByteArray m_app;
    QTimer m_tick;
    // Index of the step to run next; it only grows, and the script is over when it reaches the
    // size of m_steps.
    int m_next = 0;
    QElapsedTimer m_waitUntil;
    int m_waitMs = 0;
    bool m_controlClosed = false;
    bool m_screenClosed = false;
    bool m_done = false;
    bool m_ok = false;
};

} // namespace

// Exit code 2 means the arguments or a named file could not be used, and nothing has been
// connected then. Later the code comes from the event loop: 0 when the script succeeded, 1 when it
// failed or timed out.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("phonesim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Plays one phone: opens the control channel, prints the application list and every command,\n"
        "answers status requests, sends its PrimeDN cookie, opens the screen channel of an application,\n"
        "decodes the updates into its picture of the screen and saves it as PNG.\n\n"
        "Script steps (one per line, also given with --do): key K | keydown K | keyup K (K: 0xHEX, decimal\n"
        "or one character), pointer X Y [MASK] (press and release), move X Y [MASK], cut TEXT,\n"
        "wait MS, frames N (wait for N updates), expect CMD [N] (wait until the server has sent command CMD\n"
        "N times in all), save FILE.png, dn NUMBER, cookie NAME VALUE [private],\n"
        "status [CMD [STATUS]] (one status report now).\n"
        "Status replies from then on: reply CMD STATUS (answer each command CMD with STATUS; CMD 11:\n"
        "the server's status requests, answered with 1 until told otherwise), microphone [STATUS] and\n"
        "speaker [STATUS] (answer the microphone's or the speaker's open commands, normal and priority;\n"
        "STATUS 0, confirmed, when not given). The call state: callstate WORD, ringing, idle (the\n"
        "CallState cookie)."));
    parser.addHelpOption();
    QCommandLineOption hostOpt(QStringLiteral("host"), QStringLiteral("Server address."), QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    QCommandLineOption portOpt(QStringLiteral("port"), QStringLiteral("Phones port."), QStringLiteral("port"), QStringLiteral("44443"));
    QCommandLineOption hwidOpt(QStringLiteral("hwid"), QStringLiteral("Hardware id as the phone sends it; its last two digits give the model (21 model 1, 25 model 2, 24 model 3, 27 model 4, 26 model 5)."), QStringLiteral("hwid"));
    QCommandLineOption userOpt(QStringLiteral("user"), QStringLiteral("Phone user name."), QStringLiteral("name"));
    QCommandLineOption passOpt(QStringLiteral("password"), QStringLiteral("Phone password."), QStringLiteral("password"));
    QCommandLineOption credOpt(QStringLiteral("credentials"), QStringLiteral("File with user=... and password=... lines."), QStringLiteral("file"));
    QCommandLineOption dnOpt(QStringLiteral("dn"), QStringLiteral("Directory number sent as the PrimeDN cookie."), QStringLiteral("number"));
    QCommandLineOption appOpt(QStringLiteral("app"), QStringLiteral("Connection name of the application to open on the screen channel."), QStringLiteral("name"));
    QCommandLineOption framesOpt(QStringLiteral("frames"), QStringLiteral("Updates to wait for before --save (default 1)."), QStringLiteral("n"), QStringLiteral("1"));
    QCommandLineOption saveOpt(QStringLiteral("save"), QStringLiteral("Save the screen as PNG once --frames updates arrived."), QStringLiteral("file"));
    QCommandLineOption scriptOpt(QStringLiteral("script"), QStringLiteral("File of script steps, run after the screen is set up."), QStringLiteral("file"));
    QCommandLineOption doOpt(QStringLiteral("do"), QStringLiteral("One script step (repeatable)."), QStringLiteral("step"));
    QCommandLineOption timeoutOpt(QStringLiteral("timeout"), QStringLiteral("Give up after this many seconds (0: never; default 30)."), QStringLiteral("s"), QStringLiteral("30"));
    QCommandLineOption stayOpt(QStringLiteral("stay"), QStringLiteral("Keep both channels open after the steps (until --timeout or Ctrl+C)."));
    parser.addOptions({hostOpt, portOpt, hwidOpt, userOpt, passOpt, credOpt, dnOpt, appOpt, framesOpt, saveOpt,
                       scriptOpt, doOpt, timeoutOpt, stayOpt});
    // process() ends the program itself for --help and for unknown options, so the code below sees
    // arguments that parsed.
    parser.process(app);

    if (!parser.isSet(hwidOpt)) {
        std::fprintf(stderr, "phonesim: --hwid is required\n");
        return 2;
    }
    PhoneControlChannel::Identity id;
    id.hwid = parser.value(hwidOpt).toLatin1();
    if (parser.isSet(credOpt) && !readCredentials(parser.value(credOpt), id.user, id.password)) {
        std::fprintf(stderr, "phonesim: cannot read %s\n", qPrintable(parser.value(credOpt)));
        return 2;
    }
    // The options are applied after the credentials file, so --user or --password replaces the
    // file's value and the other one is kept.
    if (parser.isSet(userOpt))
        id.user = parser.value(userOpt).toLatin1();
    if (parser.isSet(passOpt))
        id.password = parser.value(passOpt).toLatin1();

    const int model = modelForHwid(QString::fromLatin1(id.hwid));
    say(QStringLiteral("phone %1, model %2").arg(QString::fromLatin1(id.hwid)).arg(model));

    // The phone has the application as its parent but lives on the stack. It is declared after app
    // and so destroyed first, which takes it off the parent's list before the parent deletes its
    // children.
    Phone phone(id, model, parser.value(appOpt).toLatin1(), &app);
    phone.m_host = parser.value(hostOpt);
    phone.m_port = quint16(parser.value(portOpt).toUInt());
    phone.m_dn = parser.value(dnOpt).toLatin1();
    phone.m_stay = parser.isSet(stayOpt);
    // The order of these appends is the order of the run: the implied "frames" and "save", then
    // the script file, then the --do steps. "--app X --save a.png --do 'key 5'" gives "frames 1",
    // "save a.png", "key 5", so the picture shows the screen before the key. Without --app no
    // "frames" is added, as no screen would be opened to send updates.
    if (parser.isSet(appOpt) && (parser.isSet(saveOpt) || parser.isSet(framesOpt)))
        phone.m_steps << QStringLiteral("frames %1").arg(parser.value(framesOpt).toInt());
    if (parser.isSet(saveOpt))
        phone.m_steps << QStringLiteral("save %1").arg(parser.value(saveOpt));
    if (parser.isSet(scriptOpt)) {
        QFile file(parser.value(scriptOpt));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            std::fprintf(stderr, "phonesim: cannot read %s\n", qPrintable(parser.value(scriptOpt)));
            return 2;
        }
        phone.m_steps << QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    phone.m_steps << parser.values(doOpt);

    const int timeout = parser.value(timeoutOpt).toInt();
    // Zero, a negative number or text that is no number sets no timer, and the program then runs
    // until the script ends or it is stopped from outside.
    if (timeout > 0) {
        // The reference to phone stays valid, as the timer can fire only inside exec() and phone
        // lives until main() returns.
        QTimer::singleShot(timeout * 1000, &app, [&phone] {
            // A finished, successful phone is still running here only with --stay, so reaching the
            // time limit then counts as success.
            if (phone.finished() && phone.succeeded())
                QCoreApplication::exit(0); // --stay ran its time
            else {
                say(QStringLiteral("failed: timeout"));
                QCoreApplication::exit(1);
            }
        });
    }
    phone.start();
    return app.exec();
}
