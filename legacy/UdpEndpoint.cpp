#include "UdpEndpoint.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::runtime_error SystemError(const char *what, int err)
{
    return std::runtime_error(std::string(what) + ": " + std::strerror(err));
}

// A burst of a thousand replies arrives faster than one pass of the event loop; the kernel
// must hold them. The privileged call may exceed rmem_max; the plain one stops at it.
void RaiseReceiveBuffer(int fd)
{
    const int wanted = 8 * 1024 * 1024;
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &wanted, sizeof wanted) == 0)
        return;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted);
}

} // namespace

UdpEndpoint::UdpEndpoint(QObject *parent)
    : QObject(parent)
{
}

UdpEndpoint::~UdpEndpoint()
{
    Close();
}

void UdpEndpoint::Bind(quint16 port)
{
    Close();
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw SystemError("Could not create socket", errno);
    // SO_REUSEADDR and SO_REUSEPORT stay off: either would let another socket share the port.
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    RaiseReceiveBuffer(fd);
    const int sendBuffer = 1024 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("Could not bind socket. Address and port are already in use.");
    }
    m_fd = fd;
    m_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    m_notifier->setEnabled(bool(m_handler));
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &UdpEndpoint::Drain);
}

void UdpEndpoint::Close()
{
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier.release()->deleteLater();
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void UdpEndpoint::SetReadHandler(ReadHandler handler)
{
    m_handler = std::move(handler);
    if (m_notifier)
        m_notifier->setEnabled(bool(m_handler));
}

void UdpEndpoint::Send(const QHostAddress &host, quint16 port, const QByteArray &data)
{
    if (m_fd < 0)
        throw std::runtime_error("Socket is not bound");
    bool ok = false;
    const quint32 ip = host.toIPv4Address(&ok);
    if (!ok)
        throw std::runtime_error("Not an IPv4 address: " + host.toString().toStdString());
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(ip);
    // The socket is blocking for sends: a full send queue waits for the interface instead of
    // losing a request. Receives never block (MSG_DONTWAIT).
    const ssize_t sent = ::sendto(m_fd, data.constData(), size_t(data.size()), MSG_NOSIGNAL,
                                  reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    if (sent < 0)
        throw SystemError("Socket error", errno);
}

int UdpEndpoint::ReceiveBufferSize() const
{
    int size = 0;
    socklen_t len = sizeof size;
    if (m_fd < 0 || getsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, &len) != 0)
        return 0;
    return size;
}

void UdpEndpoint::Drain()
{
    if (m_draining || !m_handler)
        return;
    m_draining = true;
    char buffer[MaxDatagram];
    while (m_fd >= 0 && m_handler) {
        sockaddr_in from{};
        socklen_t fromLen = sizeof from;
        // MSG_TRUNC reports the datagram's real length, so an oversize one is dropped whole
        // instead of being handed on cut short.
        const ssize_t n = ::recvfrom(m_fd, buffer, sizeof buffer, MSG_DONTWAIT | MSG_TRUNC,
                                     reinterpret_cast<sockaddr *>(&from), &fromLen);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            continue;   // a queued ICMP error; the next datagram is still there
        }
        if (n == 0)
            continue;
        if (n > MaxDatagram) {
            ++m_oversizeDropped;
            continue;
        }
        const QHostAddress sender(ntohl(from.sin_addr.s_addr));
        try {
            m_handler(QByteArray(buffer, n), sender);
        } catch (...) {
            // A fault in one datagram's handling ends that datagram only.
        }
    }
    m_draining = false;
}
