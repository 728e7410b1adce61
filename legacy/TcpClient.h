#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

// An asynchronous TCP client whose events arrive on its owner's thread.
//
// - Connect() refuses, by throwing, what cannot become an attempt: an empty address, a port
//   that is neither a number nor a service name, a second connect while one is under way.
//   A host name is looked up in the background; when it cannot be resolved LookupFailed()
//   reports it and no event of the session follows.
// - An attempt ends with SessionConnected(error); a failed one is followed at once by
//   SessionClosed(error).
// - DataAvailable() is raised for as long as received bytes remain unread.
// - Close() is abortive (linger on, time-out 0): unsent data is dropped, the peer sees a reset,
//   and SessionClosed() has been raised when Close() returns.
class TcpClient : public QObject
{
    Q_OBJECT
public:
    enum class State { Closed, LookingUp, Connecting, Connected };

    explicit TcpClient(QObject *parent = nullptr);
    ~TcpClient() override;

    void SetAddress(const QString &address) { m_address = address; }
    void SetPort(const QString &port) { m_port = port; }
    QString Address() const { return m_address; }

    void Connect();
    void Close();
    // Queues the bytes; they are sent in order. Returns false when there is no session.
    bool Send(const QByteArray &bytes);
    // One read of at most capacity bytes; the count, or 0 or less when nothing was read.
    qint64 Receive(char *buffer, qint64 capacity);

    State GetState() const { return m_state; }

Q_SIGNALS:
    void SessionConnected(int error);
    void SessionClosed(int error);
    void DataAvailable(int error);
    void LookupFailed(const QString &message);

private:
    void StartAttempt(const QHostAddress &address);
    void OnWritable();
    void OnReadable();
    void FlushQueue();
    void Teardown();
    void Fail(int error);

    QString m_address;
    QString m_port;
    quint16 m_portNumber = 0;
    State m_state = State::Closed;
    int m_fd = -1;
    int m_lookupId = -1;
    std::unique_ptr<QSocketNotifier> m_readNotifier;
    std::unique_ptr<QSocketNotifier> m_writeNotifier;
    QByteArray m_sendQueue;
};
