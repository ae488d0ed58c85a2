#ifndef CAUDIOTHREAD_H
#define CAUDIOTHREAD_H

#include <QHostAddress>
#include <QString>
#include <QThread>

#include <atomic>

// Relays the RTP datagrams of a pager's phone, unchanged, to the receiving
// port of every idle phone that receives a page of the same group. One per
// sending session; it ends when stopped, on a failed bind, on a failure of
// its own socket and on silence. A receiver that cannot be reached is skipped.
class CAudioThread : public QThread
{
    Q_OBJECT

public:
    CAudioThread(const QString &ctrlSessionId, const QHostAddress &groupAddress, int groupPort, int groupId,
                 QObject *parent);
    ~CAudioThread() override;

    void stop() { stopFlag.store(true); }
    bool stopRequested() const { return stopFlag.load(); }

    // Phones take the relayed audio on this port.
    static quint16 receiverPort;
    // The relay gives up when nothing arrives for this long.
    static int silenceMs;
    // A receiver whose sends fail is traced at most once in this period.
    static int sendFailureTraceMs;
    // RTP datagrams outside these sizes, or not of RTP version 2, are dropped.
    static constexpr int MinRtpSize = 12;
    static constexpr int MaxRtpSize = 1500;

signals:
    void sgn_error(int code, const QString &text);

protected:
    void run() override;

private:
    std::atomic<bool> stopFlag{false};
    const int groupId;
    const int groupPort;
    const QString ctrlSessionId;
    const QHostAddress groupAddress;
};

#endif
