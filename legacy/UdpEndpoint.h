#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

// The program's one UDP endpoint. Bound exclusively, so that no other program can share the
// port and take replies meant for us. Received datagrams reach the read handler one at a time,
// on the thread that owns the endpoint, in order of arrival.
class UdpEndpoint : public QObject
{
    Q_OBJECT
public:
    static constexpr int MaxDatagram = 8192;
    using ReadHandler = std::function<void(const QByteArray &data, const QHostAddress &sender)>;

    explicit UdpEndpoint(QObject *parent = nullptr);
    ~UdpEndpoint() override;

    // Throws std::runtime_error when the port cannot be had.
    void Bind(quint16 port);
    void Close();
    bool IsBound() const { return m_fd >= 0; }

    // Until a handler is set, datagrams wait in the socket.
    void SetReadHandler(ReadHandler handler);

    // One datagram from the bound port. Throws std::runtime_error with the system's reason.
    void Send(const QHostAddress &host, quint16 port, const QByteArray &data);

    int ReceiveBufferSize() const;
    quint64 OversizeDropped() const { return m_oversizeDropped; }

private:
    void Drain();

    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    ReadHandler m_handler;
    bool m_draining = false;
    quint64 m_oversizeDropped = 0;
};
