/*
 * Chains a phone's two channels by signals: the control channel's list opens the screen channel,
 * and that one's first update ends the timing. Both outcomes share msToScreen and failed, so
 * whichever comes first counts the phone and blocks the other. The slots hold done by reference,
 * so it must outlive them or stopCounting must come first.
 */
#include "buildingphone.h"

void BuildingPhone::open(const QByteArray &password, const QByteArray &hwid, const QByteArray &application, int model,
                         const QHostAddress &address, quint16 port, std::atomic<int> &done)
{
    control.reset(new PhoneControlChannel({"phone", password, hwid}));
    screen.reset(new PhoneScreenChannel({"phone", password, hwid, application}, model));
    screen->setDrawing(false);
    if (!address.isNull()) {
        // Binding before connecting sets the source address the server sees.
        control->socket().bind(address);
        screen->socket().bind(address);
    }
    QObject::connect(control.get(), &PhoneControlChannel::listReceived, [this, port] {
        if (msToList < 0)
            msToList = started.nsecsElapsed() / 1e6;
        screen->connectTo(QStringLiteral("127.0.0.1"), port);
    });
    QObject::connect(screen.get(), &PhoneScreenChannel::updated, [this, &done] {
        if (msToScreen < 0 && !failed) {
            msToScreen = started.nsecsElapsed() / 1e6;
            ++done;
        }
    });
    const auto fail = [this, &done] {
        if (msToScreen < 0 && !failed) {
            failed = true;
            ++done;
        }
    };
    QObject::connect(control.get(), &PhoneControlChannel::closed, fail);
    QObject::connect(screen.get(), &PhoneScreenChannel::closed, fail);
    started.start();
    control->connectTo(QStringLiteral("127.0.0.1"), port);
}

void BuildingPhone::stopCounting()
{
    // This removes all connections from the channels' signals, including ones made elsewhere.
    QObject::disconnect(control.get(), nullptr, nullptr, nullptr);
    QObject::disconnect(screen.get(), nullptr, nullptr, nullptr);
}
