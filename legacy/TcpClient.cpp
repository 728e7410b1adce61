/*
 * Runs one non-blocking IPv4 TCP session on a raw socket driven by QSocketNotifiers, with host
 * names resolved through QHostInfo. Connect moves from Closed through LookingUp to Connecting. The
 * write notifier reports the end of connect; after that a read notifier reports data or closing,
 * and the write notifier is on only while queued bytes wait. Teardown is the one path back to
 * Closed, used by Close, the failure paths and the destructor.
 */
#include "TcpClient.h"

#include <QHostInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool ParsePort(const QString &text, quint16 &port)
{
    bool ok = false;
    const uint number = text.toUInt(&ok, 10);
    // A number is tried first, so "8080" gives 8080; a leading "+" is refused here and then also
    // fails as a service name.
    if (ok && number <= 65535 && !text.startsWith(u'+')) {
        port = static_cast<quint16>(number);
        return true;
    }
    if (text.isEmpty())
        return false;
    // A service name such as "http", as /etc/services knows it.
    const QByteArray name = text.toLatin1();
    if (const servent *service = getservbyname(name.constData(), "tcp")) {
        // s_port is in network order; ntohs gives the host value, 80 for "http" where the services
        // database lists it.
        port = ntohs(static_cast<uint16_t>(service->s_port));
        return true;
    }
    return false;
}

} // namespace

TcpClient::TcpClient(QObject *parent)
    : QObject(parent)
{
}

TcpClient::~TcpClient()
{
    // No signal is raised here; the lookup is aborted so its callback never runs on a destroyed
    // object.
    if (m_lookupId >= 0)
        QHostInfo::abortHostLookup(m_lookupId);
    Teardown();
}

void TcpClient::Connect()
{
    if (m_state != State::Closed)
        throw std::runtime_error("Connect: a connection is already under way");
    if (m_address.trimmed().isEmpty())
        throw std::runtime_error("Connect: no address given");
    quint16 port = 0;
    if (!ParsePort(m_port.trimmed(), port))
        throw std::runtime_error("Connect: invalid port '" + m_port.toStdString() + "'");
    // Kept in a member because after a lookup the attempt starts later, from the callback.
    m_portNumber = port;

    const QString host = m_address.trimmed();
    QHostAddress address;
    // An IPv4 literal skips the lookup and connects at once; anything else, an IPv6 literal
    // included, goes to QHostInfo, and only IPv4 results are used.
    if (address.setAddress(host) && address.protocol() == QAbstractSocket::IPv4Protocol) {
        StartAttempt(address);
        return;
    }
    m_state = State::LookingUp;
    m_lookupId = QHostInfo::lookupHost(host, this, [this, host](const QHostInfo &info) {
        m_lookupId = -1;
        // A Close during the lookup set the state to Closed, so a late result is ignored.
        if (m_state != State::LookingUp)
            return;
        // Closed before anything is reported, so a LookupFailed handler may call Connect again.
        m_state = State::Closed;
        for (const QHostAddress &candidate : info.addresses()) {
            if (candidate.protocol() == QAbstractSocket::IPv4Protocol) {
                StartAttempt(candidate);
                return;
            }
        }
        const QString reason = info.error() == QHostInfo::NoError ? QStringLiteral("no IPv4 address")
                                                                  : info.errorString();
        Q_EMIT LookupFailed(QStringLiteral("Cannot resolve host '%1': %2").arg(host, reason));
    });
}

void TcpClient::StartAttempt(const QHostAddress &address)
{
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        throw std::runtime_error("Connect: cannot create socket");
    // Close is abortive: linger on with a zero time-out, so the peer sees a reset.
    const linger abortive{1, 0};
    // Because of this, the close() in Teardown sends a reset and drops unsent data.
    setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    m_state = State::Connecting;
    m_sendQueue.clear();

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(m_portNumber);
    addr.sin_addr.s_addr = htonl(address.toIPv4Address());
    const int rc = ::connect(m_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    // errno is read at once, before the notifier is made, since later calls may overwrite it.
    const int err = rc == 0 ? 0 : errno;
    m_writeNotifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Write);
    connect(m_writeNotifier.get(), &QSocketNotifier::activated, this, &TcpClient::OnWritable);
    if (rc != 0 && err != EINPROGRESS) {
        // Report on the next pass of the event loop, as any other outcome of an attempt.
        m_writeNotifier->setEnabled(false);
        const int fd = m_fd;
        // The captured fd and the state check drop this report when the attempt was closed or
        // replaced before the timer fired.
        QTimer::singleShot(0, this, [this, fd, err] {
            if (m_fd == fd && m_state == State::Connecting)
                Fail(err);
        });
    }
}

void TcpClient::OnWritable()
{
    if (m_state == State::Connecting) {
        int err = 0;
        socklen_t len = sizeof err;
        // The write notifier fires when the non-blocking connect finishes; SO_ERROR tells success
        // (0) from failure.
        getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
            Fail(err);
            return;
        }
        m_state = State::Connected;
        // Writing is not watched until Send leaves bytes queued; FlushQueue turns it back on.
        m_writeNotifier->setEnabled(false);
        m_readNotifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        connect(m_readNotifier.get(), &QSocketNotifier::activated, this, &TcpClient::OnReadable);
        Q_EMIT SessionConnected(0);
        return;
    }
    FlushQueue();
}

void TcpClient::Fail(int error)
{
    // SessionConnected comes first; its handler may call Close, which tears down and raises
    // SessionClosed(0) itself, so this method then stops.
    Q_EMIT SessionConnected(error);
    if (m_state == State::Closed)
        return;   // the handler closed it already
    Teardown();
    Q_EMIT SessionClosed(error);
}

void TcpClient::OnReadable()
{
    if (m_state != State::Connected)
        return;
    char probe;
    // Peeking leaves the byte for Receive; the notifier fires again while bytes stay unread, which
    // is how DataAvailable repeats.
    const ssize_t n = ::recv(m_fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
        Q_EMIT DataAvailable(0);
        return;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    // n of 0 is an orderly close by the peer and reports 0; any other failure reports errno.
    const int err = n == 0 ? 0 : errno;
    Teardown();
    Q_EMIT SessionClosed(err);
}

qint64 TcpClient::Receive(char *buffer, qint64 capacity)
{
    if (m_state != State::Connected)
        return -1;
    // Gives -1 with errno EAGAIN when nothing waits and 0 once the peer has closed.
    return ::recv(m_fd, buffer, size_t(capacity), MSG_DONTWAIT);
}

bool TcpClient::Send(const QByteArray &bytes)
{
    if (m_state != State::Connected)
        return false;
    m_sendQueue.append(bytes);
    // Sends at once where it can; what the kernel does not take waits for the write notifier.
    FlushQueue();
    return true;
}

void TcpClient::FlushQueue()
{
    while (!m_sendQueue.isEmpty()) {
        const ssize_t n = ::send(m_fd, m_sendQueue.constData(), size_t(m_sendQueue.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break;
            m_sendQueue.clear();   // the read side reports the broken session
            break;
        }
        // A partial send keeps the rest: of 10 queued bytes with 4 sent, 6 remain for the next
        // pass.
        m_sendQueue.remove(0, n);
    }
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(!m_sendQueue.isEmpty());
}

void TcpClient::Close()
{
    if (m_state == State::LookingUp) {
        // A lookup has no session yet, so no SessionClosed is raised for it.
        QHostInfo::abortHostLookup(m_lookupId);
        m_lookupId = -1;
        m_state = State::Closed;
        return;
    }
    if (m_state == State::Closed)
        return;
    Teardown();
    Q_EMIT SessionClosed(0);
}

void TcpClient::Teardown()
{
    // The notifiers may be the very senders of the signal being handled: delete them later.
    for (auto *notifier : {&m_readNotifier, &m_writeNotifier}) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            (*notifier)->disconnect(this);
            // release empties the unique_ptr and hands the notifier to deleteLater, so it is freed
            // after the current signal returns.
            notifier->release()->deleteLater();
        }
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    m_sendQueue.clear();
    m_state = State::Closed;
}
