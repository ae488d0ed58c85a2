/*
 * Builds the control-channel messages that switch a phone's speaker and microphone and set up its
 * audio stream. The six plain commands share one helper and differ only in their command code.
 * CMD_SET_AUDIO works differently: the caller prepares the id and most of the header, and
 * setAudioParameters appends the parameter block and completes the header.
 */
#include "audio.h"

#include "byteorder.h"
#include "text8bit.h"
#include "trace.h"

namespace {
void plainCommand(int appId, const QString &ctrlSessionId, QMSG_HEADER &header, QByteArray &body, quint16 code,
                  const char *name)
{
    header = QMSG_HEADER();
    body = to8Bit(ctrlSessionId);
    // The id is the whole body, so both lengths are equal: an id of 17 bytes gives 17 and 17.
    header.msgLength = quint32(body.size());
    header.appID = quint32(appId);
    header.SessionLength = quint32(body.size());
    header.Channel = 0;
    header.Msg = code;
    TRACE(3, ctrlSessionId) << "Preparing command " << name;
}
}

void closeMicrophone(int appId, const QString &ctrlSessionId, QMSG_HEADER &header, QByteArray &body)
{
    plainCommand(appId, ctrlSessionId, header, body, CMD_CLOSE_MICROPHONE, "CMD_CLOSE_MICROPHONE");
}

void closeSpeaker(int appId, const QString &ctrlSessionId, QMSG_HEADER &header, QByteArray &body)
{
    plainCommand(appId, ctrlSessionId, header, body, CMD_CLOSE_SPEAKER, "CMD_CLOSE_SPEAKER");
}

void openMicrophone(int appId, const QString &ctrlSessionId, QMSG_HEADER &header, QByteArray &body)
{
    plainCommand(appId, ctrlSessionId, header, body, CMD_OPEN_MICROPHONE, "CMD_OPEN_MICROPHONE");
}

void openSpeaker(int appId, const QString &ctrlSessionId, QMSG_HEADER &header, QByteArray &body)
{
    plainCommand(appId, ctrlSessionId, header, body, CMD_OPEN_SPEAKER, "CMD_OPEN_SPEAKER");
}

void openMicrophonePriority(int appId, const QString &ctrlSessionId, QMSG_HEADER &header, QByteArray &body)
{
    plainCommand(appId, ctrlSessionId, header, body, CMD_OPEN_MICROPHONE_PRIORITY, "CMD_OPEN_MICROPHONE_PRIORITY");
}

void openSpeakerPriority(int appId, const QString &ctrlSessionId, QMSG_HEADER &header, QByteArray &body)
{
    plainCommand(appId, ctrlSessionId, header, body, CMD_OPEN_SPEAKER_PRIORITY, "CMD_OPEN_SPEAKER_PRIORITY");
}

QByteArray audioParameterBlock(const QHostAddress &groupAddress, int port, int direction, int codec, quint8 setType)
{
    bool isIPv4 = false;
    const quint32 address = groupAddress.isNull() ? 0 : groupAddress.toIPv4Address(&isIPv4);

    QByteArray block;
    block.reserve(AudioBlockSize);
    appendBE32(block, 240);
    block.append(char(codec & 0xFF));
    block.append(char(1));
    appendBE32(block, 0);
    appendBE16(block, direction == 1 ? PhoneSendPort : PhoneReceivePort);
    // A null address, or one without an IPv4 form, leaves isIPv4 false and goes out as 0.
    appendBE32(block, isIPv4 ? address : 0);
    appendBE16(block, quint16(port & 0xFFFF));
    block.append(char(setType == 4 ? 1 : 3));
    // The fields above take 4+1+1+4+2+4+2+1 = 19 bytes, so 13 zero bytes fill the block up to 32.
    block.append(AudioBlockSize - block.size(), '\0');
    return block;
}

void setAudioParameters(const QHostAddress &groupAddress, QMSG_HEADER &header, QByteArray &body, int port,
                        int direction, int codec)
{
    const QString sessionId = from8Bit(QMsg::sessionIdOf(header, body));
    body.append(audioParameterBlock(groupAddress, port, direction, codec, header.setType));
    header.Msg = CMD_SET_AUDIO;
    // Set after the append, so that it counts id and block: a 17-byte id gives 49, while
    // SessionLength stays 17.
    header.msgLength = quint32(body.size());
    TRACE(3, sessionId) << "Preparing command CMD_SET_AUDIO";
}
