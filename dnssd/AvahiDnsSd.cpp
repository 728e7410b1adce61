/*
 * Implements the DNS-SD service interface on one Avahi client. Each request builds an
 * AvahiOperation subclass that starts an Avahi browser or resolver. Its C callback turns events
 * into queued deliveries and posts a Ready notice through the Qt event loop. The owner then calls
 * ProcessResult, which hands the queued replies to the reply function and reports any failure
 * last. AvahiService keeps the client and the set of registered operations. When the daemon is
 * lost, every registered operation is failed and a timer builds a new client. Operations
 * unregister themselves when destroyed.
 */
#include "AvahiDnsSd.h"

#include <QHash>
#include <QObject>

#include <avahi-client/lookup.h>
#include <avahi-common/domain.h>
#include <avahi-common/error.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <deque>

namespace DnsSd {

// Drops one trailing dot unless it is escaped or the name is only ".". For example, "local."
// becomes "local", while "." and "a\." stay as they are.
QByteArray WithoutTrailingDot(const QByteArray &name)
{
    if (name.size() > 1 && name.endsWith('.') && !name.endsWith("\\."))
        return name.chopped(1);
    return name;
}

// An empty name stays empty rather than becoming ".".
QByteArray WithTrailingDot(const QByteArray &name)
{
    if (name.isEmpty() || name.endsWith('.'))
        return name;
    return name + '.';
}

// Only the second comma field is used as the subtype, so any further subtypes are ignored. An
// empty subtype, as in "_http._tcp.,", falls back to the plain type.
QByteArray AvahiBrowseType(const QByteArray &dnssdType)
{
    const QList<QByteArray> parts = dnssdType.split(',');
    const QByteArray type = WithoutTrailingDot(parts.first());
    // Avahi browses one subtype at a time; the catalogue never asks for more than one.
    if (parts.size() > 1 && !parts[1].isEmpty())
        return parts[1] + "._sub." + type;
    return type;
}

namespace {

// Codes for a missing daemon or a lost bus map to ServiceNotRunning, and malformed names map to
// BadParam. Any other nonzero code becomes Unknown.
int FromAvahi(int avahiError)
{
    switch (avahiError) {
    case AVAHI_OK:
        return NoError;
    case AVAHI_ERR_NO_DAEMON:
    case AVAHI_ERR_DISCONNECTED:
    case AVAHI_ERR_BAD_STATE:
    case AVAHI_ERR_DBUS_ERROR:
        return ServiceNotRunning;
    case AVAHI_ERR_INVALID_HOST_NAME:
    case AVAHI_ERR_INVALID_DOMAIN_NAME:
    case AVAHI_ERR_INVALID_SERVICE_NAME:
    case AVAHI_ERR_INVALID_SERVICE_TYPE:
    case AVAHI_ERR_INVALID_SERVICE_SUBTYPE:
        return BadParam;
    default:
        return Unknown;
    }
}

} // namespace

// One operation: replies queue up until the owner processes them, in the way a DNS-SD
// daemon's socket holds them until read.
class AvahiOperation : public Operation
{
public:
    // m_alive is shared with ProcessResult so that it can tell when a reply handler has destroyed
    // the operation mid-loop.
    AvahiOperation(AvahiService &service, Ready ready)
        : m_service(service), m_ready(std::move(ready)), m_alive(std::make_shared<bool>(true))
    {
    }

    // The flag is cleared before unregistering. Removal from the service's set keeps LoseDaemon
    // and the service destructor from reaching a deleted operation. The derived destructors have
    // already freed the Avahi objects by the time this runs.
    ~AvahiOperation() override
    {
        *m_alive = false;
        m_service.m_operations.erase(this);
    }

    // Delivers queued replies in order. A non-standalone reply gets MoreComing while another reply
    // is still queued, so a queue of three ordinary replies yields MoreComing, MoreComing, 0. A
    // standalone reply gets 0 and ends the call; if replies remain, a fresh notice is posted.
    // m_error is returned only after the queue empties, so replies queued before a failure still
    // arrive. The local copy of the shared flag stays valid even if a handler deletes the
    // operation.
    int ProcessResult() override
    {
        const std::shared_ptr<bool> alive = m_alive;
        while (!m_queue.empty()) {
            Pending next = std::move(m_queue.front());
            m_queue.pop_front();
            const bool more = !next.standalone && !m_queue.empty();
            next.deliver(more ? quint32(MoreComing) : 0u);
            if (!*alive)
                return NoError;   // released by its own reply handler
            if (next.standalone) {
                if (!m_queue.empty())
                    NotifyReady();
                return NoError;
            }
        }
        return m_error;
    }

    // Frees the Avahi objects; the client must be alive.
    virtual void FreeAvahi() = 0;

    // The Avahi objects are freed first so no further callbacks arrive. Only the first error is
    // kept, and NoError is turned into Unknown so that a failure is never reported as success. The
    // notice makes the owner call ProcessResult, which returns the error.
    void Fail(int error)
    {
        FreeAvahi();
        if (m_error == NoError)
            m_error = error == NoError ? Unknown : error;
        NotifyReady();
    }

    AvahiClient *Client() const { return m_service.m_client.get(); }

protected:
    // deliver receives MoreComing or 0. A standalone reply is delivered in a batch of its own.
    void Queue(std::function<void(quint32)> deliver, bool standalone = false)
    {
        m_queue.push_back({std::move(deliver), standalone});
        NotifyReady();
    }

    void FailFromClient() { Fail(FromAvahi(avahi_client_errno(Client()))); }

private:
    struct Pending {
        std::function<void(quint32)> deliver;
        bool standalone;
    };

    // Coalesces notices, so at most one is queued at a time and further Queue calls add none until
    // it runs. Because it is posted to the event loop, m_ready never runs inside an Avahi
    // callback.
    void NotifyReady()
    {
        if (m_notifyPending)
            return;
        m_notifyPending = true;
        // m_context dies with the operation, and with it any notice still queued.
        QMetaObject::invokeMethod(&m_context, [this] {
            m_notifyPending = false;
            if (m_ready)
                m_ready();
        }, Qt::QueuedConnection);
    }

    AvahiService &m_service;
    Ready m_ready;
    std::deque<Pending> m_queue;
    int m_error = NoError;
    bool m_notifyPending = false;
    QObject m_context;
    std::shared_ptr<bool> m_alive;
};

namespace {

class DomainOperation final : public AvahiOperation
{
public:
    DomainOperation(AvahiService &service, DomainReply reply, Ready ready)
        : AvahiOperation(service, std::move(ready)), m_reply(std::move(reply))
    {
    }
    ~DomainOperation() override { FreeAvahi(); }

    // On failure the mapped Avahi error is returned, and the caller discards the operation. The
    // "local." entry is queued before any browser event can be reported.
    int Start()
    {
        m_browser = avahi_domain_browser_new(Client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, nullptr,
                                             AVAHI_DOMAIN_BROWSER_BROWSE, AvahiLookupFlags(0), &Callback, this);
        if (!m_browser)
            return FromAvahi(avahi_client_errno(Client()));
        // A standard daemon always names "local." first, as a plain addition.
        Report(Add, 0, "local.", true);
        return NoError;
    }

    void FreeAvahi() override
    {
        if (m_browser) {
            avahi_domain_browser_free(m_browser);
            m_browser = nullptr;
        }
    }

private:
    void Report(quint32 flags, quint32 interfaceIndex, const QByteArray &domain, bool standalone = false)
    {
        Queue([this, flags, interfaceIndex, domain](quint32 more) { m_reply(flags | more, interfaceIndex, NoError, domain); },
              standalone);
    }

    static void Callback(AvahiDomainBrowser *, AvahiIfIndex interface, AvahiProtocol, AvahiBrowserEvent event,
                         const char *domain, AvahiLookupResultFlags, void *userdata) noexcept
    {
        auto *self = static_cast<DomainOperation *>(userdata);
        if (event == AVAHI_BROWSER_FAILURE) {
            self->FailFromClient();
            return;
        }
        if ((event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) || !domain)
            return;
        const QByteArray name = WithTrailingDot(QByteArray(domain));
        // The daemon's own "local." is dropped, compared case-insensitively, because it was queued
        // at Start.
        if (name.compare("local.", Qt::CaseInsensitive) == 0)
            return;   // reported already
        // Counts reports per domain. Add is sent only on the first NEW, and a removal with flags 0
        // only when the count falls back to zero. A REMOVE without an earlier NEW is ignored. For
        // example, NEW on two interfaces gives a count of 2 and one Add; two REMOVE events give
        // one removal.
        int &count = self->m_seen[name];
        if (event == AVAHI_BROWSER_NEW && count++ == 0)
            self->Report(Add, quint32(interface), name);
        else if (event == AVAHI_BROWSER_REMOVE && count > 0 && --count == 0)
            self->Report(0, quint32(interface), name);
    }

    DomainReply m_reply;
    AvahiDomainBrowser *m_browser = nullptr;
    QHash<QByteArray, int> m_seen;
};

class BrowseOperation final : public AvahiOperation
{
public:
    BrowseOperation(AvahiService &service, BrowseReply reply, Ready ready)
        : AvahiOperation(service, std::move(ready)), m_reply(std::move(reply))
    {
    }
    ~BrowseOperation() override { FreeAvahi(); }

    int Start(const QByteArray &type, const QByteArray &domain)
    {
        // The first comma field is normalised to exactly one trailing dot, so "_http._tcp,_a" is
        // stored as "_http._tcp.". Every reply reports this type, whatever subtype was browsed.
        m_type = WithTrailingDot(WithoutTrailingDot(type.split(',').first()));
        const QByteArray avahiType = AvahiBrowseType(type);
        // An empty domain reaches Avahi as a null pointer rather than an empty string.
        const QByteArray avahiDomain = WithoutTrailingDot(domain);
        m_browser = avahi_service_browser_new(Client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, avahiType.constData(),
                                              avahiDomain.isEmpty() ? nullptr : avahiDomain.constData(),
                                              AvahiLookupFlags(0), &Callback, this);
        return m_browser ? NoError : FromAvahi(avahi_client_errno(Client()));
    }

    void FreeAvahi() override
    {
        if (m_browser) {
            avahi_service_browser_free(m_browser);
            m_browser = nullptr;
        }
    }

private:
    static void Callback(AvahiServiceBrowser *, AvahiIfIndex interface, AvahiProtocol protocol,
                         AvahiBrowserEvent event, const char *name, const char *, const char *domain,
                         AvahiLookupResultFlags, void *userdata) noexcept
    {
        auto *self = static_cast<BrowseOperation *>(userdata);
        if (event == AVAHI_BROWSER_FAILURE) {
            self->FailFromClient();
            return;
        }
        if ((event != AVAHI_BROWSER_NEW && event != AVAHI_BROWSER_REMOVE) || !name)
            return;
        // One instance on one interface is one entry, however many protocols carry it.
        const QByteArray instance(name);
        // A missing domain is reported as "local.".
        const QByteArray inDomain = WithTrailingDot(QByteArray(domain ? domain : "local"));
        // The key joins name and domain with a NUL byte. The mask uses bit 2 for IPv6 and bit 1
        // for any other protocol. For example, NEW over IPv4 then IPv6 sets the mask to 1 then 3
        // and sends one Add. REMOVE over IPv4 leaves 2 and sends nothing. REMOVE over IPv6 leaves
        // 0, erases the entry and sends the removal. A REMOVE for a protocol never added is
        // ignored.
        const auto key = std::make_pair(int(interface), instance + '\0' + inDomain);
        const int bit = protocol == AVAHI_PROTO_INET6 ? 2 : 1;
        int &protocols = self->m_seen[key];
        quint32 flags;
        if (event == AVAHI_BROWSER_NEW) {
            const bool first = protocols == 0;
            protocols |= bit;
            if (!first)
                return;
            flags = Add;
        } else {
            if (!(protocols & bit))
                return;
            protocols &= ~bit;
            if (protocols != 0)
                return;
            self->m_seen.remove(key);
            flags = 0;
        }
        const quint32 index = quint32(interface);
        self->Queue([self, flags, index, instance, inDomain](quint32 more) {
            self->m_reply(flags | more, index, NoError, instance, self->m_type, inDomain);
        });
    }

    BrowseReply m_reply;
    QByteArray m_type;
    AvahiServiceBrowser *m_browser = nullptr;
    QHash<std::pair<int, QByteArray>, int> m_seen;
};

class ResolveOperation final : public AvahiOperation
{
public:
    ResolveOperation(AvahiService &service, ResolveReply reply, Ready ready)
        : AvahiOperation(service, std::move(ready)), m_reply(std::move(reply))
    {
    }
    ~ResolveOperation() override { FreeAvahi(); }

    int Start(const QByteArray &name, const QByteArray &type, const QByteArray &domain)
    {
        // Avahi receives the type and domain without trailing dots, and an empty domain as null.
        const QByteArray avahiType = WithoutTrailingDot(type);
        const QByteArray avahiDomain = WithoutTrailingDot(domain);
        // The address is looked up separately, as with any DNS-SD daemon.
        m_resolver = avahi_service_resolver_new(Client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, name.constData(),
                                                avahiType.constData(),
                                                avahiDomain.isEmpty() ? nullptr : avahiDomain.constData(),
                                                AVAHI_PROTO_UNSPEC, AVAHI_LOOKUP_NO_ADDRESS, &Callback, this);
        return m_resolver ? NoError : FromAvahi(avahi_client_errno(Client()));
    }

    void FreeAvahi() override
    {
        if (m_resolver) {
            avahi_service_resolver_free(m_resolver);
            m_resolver = nullptr;
        }
    }

private:
    static void Callback(AvahiServiceResolver *, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                         const char *name, const char *type, const char *domain, const char *hostName,
                         const AvahiAddress *, uint16_t port, AvahiStringList *, AvahiLookupResultFlags,
                         void *userdata) noexcept
    {
        auto *self = static_cast<ResolveOperation *>(userdata);
        // Any event other than FOUND fails the whole operation with the client's last error.
        if (event != AVAHI_RESOLVER_FOUND) {
            self->FailFromClient();
            return;
        }
        // If the escaped full name does not fit the buffer, the full name is reported empty.
        char full[AVAHI_DOMAIN_NAME_MAX];
        if (avahi_service_name_join(full, sizeof full, name, type, domain) < 0)
            full[0] = '\0';
        const QByteArray fullName = WithTrailingDot(QByteArray(full));
        const QByteArray host = WithTrailingDot(QByteArray(hostName ? hostName : ""));
        // Avahi gives the port in host order, and htons turns it into the network order that the
        // reply carries.
        const quint16 networkPort = htons(port);
        const quint32 index = quint32(interface);
        self->Queue([self, index, fullName, host, networkPort](quint32 more) {
            self->m_reply(more, index, NoError, fullName, host, networkPort);
        });
    }

    ResolveReply m_reply;
    AvahiServiceResolver *m_resolver = nullptr;
};

class AddressOperation final : public AvahiOperation
{
public:
    AddressOperation(AvahiService &service, AddressReply reply, Ready ready)
        : AvahiOperation(service, std::move(ready)), m_reply(std::move(reply))
    {
    }
    ~AddressOperation() override { FreeAvahi(); }

    int Start(const QByteArray &hostName)
    {
        const QByteArray host = WithoutTrailingDot(hostName);
        // Only IPv4 addresses are requested, and the callback ignores any non-IPv4 result.
        m_resolver = avahi_host_name_resolver_new(Client(), AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, host.constData(),
                                                  AVAHI_PROTO_INET, AvahiLookupFlags(0), &Callback, this);
        return m_resolver ? NoError : FromAvahi(avahi_client_errno(Client()));
    }

    void FreeAvahi() override
    {
        if (m_resolver) {
            avahi_host_name_resolver_free(m_resolver);
            m_resolver = nullptr;
        }
    }

private:
    static void Callback(AvahiHostNameResolver *, AvahiIfIndex interface, AvahiProtocol, AvahiResolverEvent event,
                         const char *name, const AvahiAddress *address, AvahiLookupResultFlags,
                         void *userdata) noexcept
    {
        auto *self = static_cast<AddressOperation *>(userdata);
        if (event != AVAHI_RESOLVER_FOUND) {
            self->FailFromClient();
            return;
        }
        if (!address || address->proto != AVAHI_PROTO_INET)
            return;
        // The sockaddr_in is captured by value in the queued lambda, so the pointer handed to
        // m_reply points into that copy during the call.
        sockaddr_in sin{};
        sin.sin_family = AF_INET;
        sin.sin_addr.s_addr = address->data.ipv4.address;
        const QByteArray host = WithTrailingDot(QByteArray(name ? name : ""));
        const quint32 index = quint32(interface);
        self->Queue([self, index, host, sin](quint32 more) {
            self->m_reply(Add | more, index, NoError, host, reinterpret_cast<const sockaddr *>(&sin), 120);
        });
    }

    AddressReply m_reply;
    AvahiHostNameResolver *m_resolver = nullptr;
};

} // namespace

// The single-shot timer retries Connect one second after a client cannot be created.
AvahiService::AvahiService()
{
    m_reconnect.setSingleShot(true);
    m_reconnect.setInterval(1000);
    QObject::connect(&m_reconnect, &QTimer::timeout, &m_reconnect, [this] { Connect(); });
    Connect();
}

AvahiService::~AvahiService()
{
    // Operations outliving the service must not touch a freed client.
    for (AvahiOperation *op : m_operations)
        op->FreeAvahi();
}

// The old client is freed before the new one is made. If creation fails, the timer retries after
// its one-second interval.
void AvahiService::Connect()
{
    m_client.reset();
    int error = 0;
    auto callback = [](AvahiClient *client, AvahiClientState state, void *userdata) noexcept {
        static_cast<AvahiService *>(userdata)->OnClientState(client, state);
    };
    // NO_FAIL: without a daemon the client waits for one rather than failing.
    m_client.reset(avahi_client_new(m_poll.Poll(), AVAHI_CLIENT_NO_FAIL, callback, this, &error));
    if (!m_client)
        m_reconnect.start();   // no system bus yet
}

// The running, registering and collision states all count as running. CONNECTING fails the
// operations only after the daemon has been running; before that it means the client is still
// waiting. FAILURE fails them and starts the timer at 0 ms, so the new client is built from the
// event loop.
void AvahiService::OnClientState(AvahiClient *client, AvahiClientState state)
{
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
    case AVAHI_CLIENT_S_REGISTERING:
    case AVAHI_CLIENT_S_COLLISION:
        m_wasRunning = true;
        break;
    case AVAHI_CLIENT_CONNECTING:
        if (m_wasRunning)
            LoseDaemon();
        break;
    case AVAHI_CLIENT_FAILURE:
        (void)client;
        LoseDaemon();
        // The client cannot be freed inside its own callback; a new one waits for the daemon.
        m_reconnect.start(0);
        break;
    }
}

void AvahiService::LoseDaemon()
{
    m_wasRunning = false;
    // Failed operations stay registered with their Avahi objects freed. Each one delivers its
    // queued replies and then returns ServiceNotRunning. The loop iterates over a copy of the set.
    const std::set<AvahiOperation *> live = m_operations;
    for (AvahiOperation *op : live)
        op->Fail(ServiceNotRunning);
}

bool AvahiService::IsRunning() const
{
    if (!m_client)
        return false;
    const AvahiClientState state = avahi_client_get_state(m_client.get());
    return state == AVAHI_CLIENT_S_RUNNING || state == AVAHI_CLIENT_S_REGISTERING || state == AVAHI_CLIENT_S_COLLISION;
}

int AvahiService::GetDaemonVersion(quint32 &version)
{
    if (!IsRunning())
        return ServiceNotRunning;
    const char *text = avahi_client_get_version_string(m_client.get());
    if (!text)
        return ServiceNotRunning;
    // "avahi 0.8" becomes 800, the way a DNS-SD daemon numbers its versions.
    const QList<QByteArray> words = QByteArray(text).split(' ');
    const QList<QByteArray> parts = words.last().split('.');
    // Missing or non-numeric parts count as 0, so "avahi 0.8" gives 0 * 10000 + 8 * 100 + 0 = 800.
    version = parts.value(0).toUInt() * 10000 + parts.value(1).toUInt() * 100 + parts.value(2).toUInt();
    return NoError;
}

// The operation joins the set only after its Avahi object started, so a failed Start never
// registers it. Ownership then moves to ref, and the destructor unregisters it.
int AvahiService::Start(OperationRef &ref, std::unique_ptr<AvahiOperation> op)
{
    m_operations.insert(op.get());
    ref = std::move(op);
    return NoError;
}

// ref is reset first, so it is left empty on any error. The flags argument is not used.
int AvahiService::EnumerateDomains(OperationRef &ref, quint32, DomainReply reply, Ready ready)
{
    ref.reset();
    if (!IsRunning())
        return ServiceNotRunning;
    auto op = std::make_unique<DomainOperation>(*this, std::move(reply), std::move(ready));
    if (const int error = op->Start())
        return error;
    return Start(ref, std::move(op));
}

int AvahiService::Browse(OperationRef &ref, const QByteArray &type, const QByteArray &domain, BrowseReply reply,
                         Ready ready)
{
    ref.reset();
    if (!IsRunning())
        return ServiceNotRunning;
    auto op = std::make_unique<BrowseOperation>(*this, std::move(reply), std::move(ready));
    if (const int error = op->Start(type, domain))
        return error;
    return Start(ref, std::move(op));
}

int AvahiService::Resolve(OperationRef &ref, const QByteArray &name, const QByteArray &type,
                          const QByteArray &domain, ResolveReply reply, Ready ready)
{
    ref.reset();
    if (!IsRunning())
        return ServiceNotRunning;
    auto op = std::make_unique<ResolveOperation>(*this, std::move(reply), std::move(ready));
    if (const int error = op->Start(name, type, domain))
        return error;
    return Start(ref, std::move(op));
}

int AvahiService::GetAddrInfo(OperationRef &ref, const QByteArray &hostName, AddressReply reply, Ready ready)
{
    ref.reset();
    if (!IsRunning())
        return ServiceNotRunning;
    auto op = std::make_unique<AddressOperation>(*this, std::move(reply), std::move(ready));
    if (const int error = op->Start(hostName))
        return error;
    return Start(ref, std::move(op));
}

} // namespace DnsSd
