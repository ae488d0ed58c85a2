#ifndef BUILDINGPHONE_H
#define BUILDINGPHONE_H

#include "phonecontrolchannel.h"
#include "phonescreenchannel.h"

#include <QElapsedTimer>
#include <QHostAddress>

#include <atomic>
#include <memory>

// One phone of a building on the real server: its control channel, then its
// screen channel once the list is in, timed from its connecting to the list
// and to its first screen. It draws nothing: a real phone draws on its own
// processor, not on the server's.
struct BuildingPhone
{
    // Connects (from address, unless null) to the phones' port; done counts
    // the phone once, at its first screen or when a channel closes before it.
    void open(const QByteArray &password, const QByteArray &hwid, const QByteArray &application, int model,
              const QHostAddress &address, quint16 port, std::atomic<int> &done);
    // Its slots no longer run (before done goes away).
    void stopCounting();

    std::unique_ptr<PhoneControlChannel> control;
    std::unique_ptr<PhoneScreenChannel> screen;
    QElapsedTimer started;
    double msToList = -1;
    double msToScreen = -1;
    bool failed = false;
};

#endif
