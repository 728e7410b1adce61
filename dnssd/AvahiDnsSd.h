#pragma once

#include "AvahiPoll.h"
#include "DnsSd.h"

#include <QTimer>

#include <avahi-client/client.h>

#include <memory>
#include <set>

namespace DnsSd {

class AvahiOperation;

// The DNS-SD operations on the Avahi daemon, through one client connection driven by the Qt
// event loop. Bridges what Avahi does differently from a standard DNS-SD daemon:
// - "local." is reported as a browse domain (Avahi never reports it), first, with Add only;
// - an instance seen over IPv4 and IPv6 on one interface is one Add and, when its last
//   protocol goes, one Remove;
// - names carry their trailing dots; ports travel in network byte order.
// When the daemon or the system bus goes away, every live operation fails, the old client is
// freed with everything it held, and a new one waits in the background for the daemon.
class AvahiService final : public Service
{
public:
    AvahiService();
    ~AvahiService() override;

    int GetDaemonVersion(quint32 &version) override;
    int EnumerateDomains(OperationRef &ref, quint32 flags, DomainReply reply, Ready ready) override;
    int Browse(OperationRef &ref, const QByteArray &type, const QByteArray &domain, BrowseReply reply,
               Ready ready) override;
    int Resolve(OperationRef &ref, const QByteArray &name, const QByteArray &type, const QByteArray &domain,
                ResolveReply reply, Ready ready) override;
    int GetAddrInfo(OperationRef &ref, const QByteArray &hostName, AddressReply reply, Ready ready) override;

    bool IsRunning() const;

private:
    friend class AvahiOperation;
    struct ClientDeleter {
        void operator()(AvahiClient *client) const { avahi_client_free(client); }
    };

    void Connect();
    void OnClientState(AvahiClient *client, AvahiClientState state);
    void LoseDaemon();
    int Start(OperationRef &ref, std::unique_ptr<AvahiOperation> op);

    QtAvahiPoll m_poll;
    std::unique_ptr<AvahiClient, ClientDeleter> m_client;
    std::set<AvahiOperation *> m_operations;
    QTimer m_reconnect;
    bool m_wasRunning = false;
};

// Avahi's spellings of DNS-SD names: a type with subtypes "_http._tcp.,_a" becomes the type
// "_http._tcp" and the subtype browse "_a._sub._http._tcp"; trailing dots go.
QByteArray AvahiBrowseType(const QByteArray &dnssdType);
QByteArray WithoutTrailingDot(const QByteArray &name);
QByteArray WithTrailingDot(const QByteArray &name);

} // namespace DnsSd
