// appsim: a stand-in application for trying the server without a real one.
//
//   appsim [--host H] [--port P] [--frame file.png] NAME
//
// Registers under NAME (a connectionInfo of the server's applications), prints
// every message it receives and reads commands from standard input, one a line.
// "-" stands for the last announced screen session (in frame/close) or
// control session (in the phone commands):
//   frame SID FILE.png [X Y]     close SID
//   dial CTRL NUMBER             speaker CTRL on|off|priority
//   mic CTRL on|off|priority     audio CTRL HEXBYTES
//   softkeys CTRL LEFT RIGHT     sticky CTRL SECONDS
//   cookies CTRL                 activate CTRL | deactivate CTRL
//   quit
// With --frame the picture is sent at (0, 0) to every session that starts.

#include "appsim.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>

#include <cstdio>
#include <unistd.h>

namespace {
QTextStream &out()
{
    static QTextStream s(stdout);
    return s;
}

void print(const QString &line)
{
    out() << line << Qt::endl;
}
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Test application for the Lumeport server"));
    parser.addHelpOption();
    parser.addOption({QStringLiteral("host"), QStringLiteral("Server address."), QStringLiteral("host"),
                      QStringLiteral("127.0.0.1")});
    parser.addOption({QStringLiteral("port"), QStringLiteral("Applications port."), QStringLiteral("port"),
                      QStringLiteral("44444")});
    parser.addOption({QStringLiteral("frame"), QStringLiteral("PNG sent to every new session."), QStringLiteral("file")});
    parser.addPositionalArgument(QStringLiteral("name"), QStringLiteral("Registration name, e.g. Notepad."));
    parser.process(app);
    if (parser.positionalArguments().size() != 1)
        parser.showHelp(2);

    AppSim sim;
    const QString autoFrame = parser.value(QStringLiteral("frame"));

    QObject::connect(&sim, &AppSim::messageReceived, [](const QMsgMessage &m) { print(AppSim::describe(m)); });
    QObject::connect(&sim, &AppSim::sessionStarted, [&](const QByteArray &sid, int) {
        if (!autoFrame.isEmpty() && !sim.sendFrameFile(sid, 0, 0, autoFrame))
            print(QStringLiteral("cannot read %1").arg(autoFrame));
    });
    QObject::connect(&sim, &AppSim::disconnected, [] {
        print(QStringLiteral("disconnected"));
        QCoreApplication::exit(1);
    });
    QObject::connect(sim.socket(), &QAbstractSocket::errorOccurred, [&](QAbstractSocket::SocketError) {
        print(QStringLiteral("error: %1").arg(sim.socket()->errorString()));
        if (sim.socket()->state() != QAbstractSocket::ConnectedState)
            QCoreApplication::exit(1);
    });

    auto session = [&](const QString &arg, bool screen) {
        if (arg == QLatin1String("-"))
            return screen ? sim.lastSession() : sim.lastControlSession();
        return arg.toLatin1();
    };

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[4096];
        if (!fgets(buffer, sizeof buffer, stdin)) {
            input.setEnabled(false);
            return;
        }
        const QStringList w = QString::fromLocal8Bit(buffer).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (w.isEmpty())
            return;
        const QString cmd = w[0];
        const auto onOff = [&](const QString &v) { return v != QLatin1String("off"); };
        bool ok = true;
        if (cmd == QLatin1String("quit")) {
            QCoreApplication::quit();
        } else if (cmd == QLatin1String("frame") && w.size() >= 3) {
            const int x = w.size() >= 5 ? w[3].toInt() : 0;
            const int y = w.size() >= 5 ? w[4].toInt() : 0;
            ok = sim.sendFrameFile(session(w[1], true), x, y, w[2]);
        } else if (cmd == QLatin1String("close") && w.size() >= 2) {
            sim.closeSession(session(w[1], true));
        } else if (cmd == QLatin1String("dial") && w.size() >= 3) {
            sim.dial(session(w[1], false), w[2].toLatin1());
        } else if (cmd == QLatin1String("speaker") && w.size() >= 3) {
            sim.speaker(session(w[1], false), onOff(w[2]), w[2] == QLatin1String("priority"));
        } else if (cmd == QLatin1String("mic") && w.size() >= 3) {
            sim.microphone(session(w[1], false), onOff(w[2]), w[2] == QLatin1String("priority"));
        } else if (cmd == QLatin1String("audio") && w.size() >= 3) {
            sim.setAudio(session(w[1], false), QByteArray::fromHex(w[2].toLatin1()));
        } else if (cmd == QLatin1String("softkeys") && w.size() >= 4) {
            sim.softKeys(session(w[1], false), w[2].toLatin1(), w[3].toLatin1());
        } else if (cmd == QLatin1String("sticky") && w.size() >= 3) {
            sim.stickyTimer(session(w[1], false), w[2].toInt());
        } else if (cmd == QLatin1String("cookies") && w.size() >= 2) {
            sim.acceptCookies(session(w[1], false));
        } else if ((cmd == QLatin1String("activate") || cmd == QLatin1String("deactivate")) && w.size() >= 2) {
            sim.activate(session(w[1], false), cmd == QLatin1String("activate"));
        } else {
            ok = false;
        }
        print(ok ? QStringLiteral("sent %1").arg(cmd) : QStringLiteral("not sent: %1").arg(w.join(QLatin1Char(' '))));
    });

    sim.connectToServer(parser.value(QStringLiteral("host")), quint16(parser.value(QStringLiteral("port")).toUInt()),
                        parser.positionalArguments().first().toLatin1());
    return app.exec();
}
