/*
 * Shrinks a listening socket's receive buffer on construction and restores the old size on
 * destruction, provided both socket calls succeeded.
 */
#include "smallsocketbuffers.h"

#include <QAbstractSocket>

#include <sys/socket.h>

SmallSocketBuffers::SmallSocketBuffers(qintptr listener)
    : m_listener(int(listener))
{
    socklen_t length = sizeof m_original;
    m_ok = ::getsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &m_original, &length) == 0
        && ::setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &Size, sizeof Size) == 0;
}

SmallSocketBuffers::~SmallSocketBuffers()
{
    if (!m_ok)
        return;
    // A read size of 131072 is set as 65536, which the kernel doubles to 131072 again.
    const int halved = m_original / 2; // the kernel doubles what it is given
    ::setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &halved, sizeof halved);
}

bool SmallSocketBuffers::shrinkSending(QAbstractSocket &socket)
{
    return ::setsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_SNDBUF, &Size, sizeof Size) == 0;
}
