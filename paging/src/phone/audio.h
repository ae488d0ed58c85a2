#ifndef AUDIO_H
#define AUDIO_H

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include "qmsgheader.h"

// Builders of the speaker, microphone and audio commands for a phone's
// control channel. Each fills a fresh header and a body that holds the
// control-session id.
void closeMicrophone(int appId, const QString &ctrlSessionId, QMSG_HEADER &header, QByteArray &body);
void closeSpeaker(int appId, const QString &ctrlSessionId, QMSG_HEADER &header, QByteArray &body);
void openMicrophone(int appId, const QString &ctrlSessionId, QMSG_HEADER &header, QByteArray &body);
void openSpeaker(int appId, const QString &ctrlSessionId, QMSG_HEADER &header, QByteArray &body);
void openMicrophonePriority(int appId, const QString &ctrlSessionId, QMSG_HEADER &header, QByteArray &body);
void openSpeakerPriority(int appId, const QString &ctrlSessionId, QMSG_HEADER &header, QByteArray &body);

// Size of the audio parameter block of CMD_SET_AUDIO.
constexpr int AudioBlockSize = 32;
// The phone's own RTP ports: it sends from the first, receives on the second.
constexpr quint16 PhoneSendPort = 50001;
constexpr quint16 PhoneReceivePort = 50003;

// The 32-byte block: where the phone sends (direction 1) or receives its
// RTP, the group's address and port, and the codec.
QByteArray audioParameterBlock(const QHostAddress &groupAddress, int port, int direction, int codec, quint8 setType);

// Appends the block to a body that already holds the control-session id,
// with appID, SessionLength, Channel and setType already set in the header.
void setAudioParameters(const QHostAddress &groupAddress, QMSG_HEADER &header, QByteArray &body, int port,
                        int direction, int codec);

#endif
