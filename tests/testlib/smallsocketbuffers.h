#ifndef SMALLSOCKETBUFFERS_H
#define SMALLSOCKETBUFFERS_H

#include <QtGlobal>

class QAbstractSocket;

// While it lives, connections the listener accepts get a small kernel
// receive buffer (an accepted connection takes the listener's), so that
// little besides what the server itself holds lies between a peer and it.
class SmallSocketBuffers
{
public:
    static constexpr int Size = 4096;

    explicit SmallSocketBuffers(qintptr listener);
    ~SmallSocketBuffers();
    SmallSocketBuffers(const SmallSocketBuffers &) = delete;
    SmallSocketBuffers &operator=(const SmallSocketBuffers &) = delete;

    bool ok() const { return m_ok; }
    // A small kernel send buffer for the peer's own socket.
    static bool shrinkSending(QAbstractSocket &socket);

private:
    int m_listener;
    int m_original = 0;
    bool m_ok = false;
};

#endif
