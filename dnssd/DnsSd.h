#pragma once

#include <QByteArray>

#include <functional>
#include <memory>

struct sockaddr;

// The DNS-SD operations the "Bonjour" page runs, with the meanings, flag values and error
// codes of the standard DNS-SD client interface.
namespace DnsSd {

enum Flags : quint32 {
    MoreComing = 0x1,
    Add = 0x2,
    Default = 0x4,
    BrowseDomains = 0x40,
};

enum Error : int {
    NoError = 0,
    Unknown = -65537,
    NoSuchName = -65538,
    BadParam = -65540,
    ServiceNotRunning = -65563,
};

// One running operation. Destroying it ends the operation: no reply for it is delivered
// afterwards, and no readiness notice either.
class Operation
{
public:
    virtual ~Operation() = default;
    // Delivers every reply already waiting, synchronously, with MoreComing on all but the last.
    // Returns NoError, or an error when the operation has failed (the daemon went away, or it
    // gave the operation up); the owner then releases it.
    virtual int ProcessResult() = 0;
};
using OperationRef = std::unique_ptr<Operation>;

using DomainReply = std::function<void(quint32 flags, quint32 interfaceIndex, int error, const QByteArray &domain)>;
using BrowseReply = std::function<void(quint32 flags, quint32 interfaceIndex, int error, const QByteArray &name,
                                       const QByteArray &type, const QByteArray &domain)>;
// port is in network byte order, as the standard interface hands it over.
using ResolveReply = std::function<void(quint32 flags, quint32 interfaceIndex, int error, const QByteArray &fullName,
                                        const QByteArray &hostTarget, quint16 port)>;
using AddressReply = std::function<void(quint32 flags, quint32 interfaceIndex, int error, const QByteArray &hostName,
                                        const sockaddr *address, quint32 ttl)>;
// Called on the owner's thread, later, when the operation has something for ProcessResult().
using Ready = std::function<void()>;

class Service
{
public:
    virtual ~Service() = default;

    virtual int GetDaemonVersion(quint32 &version) = 0;
    // On success ref holds the new operation; on failure ref is left empty.
    virtual int EnumerateDomains(OperationRef &ref, quint32 flags, DomainReply reply, Ready ready) = 0;
    // type may carry subtypes after commas: "_http._tcp.,_vantrel".
    virtual int Browse(OperationRef &ref, const QByteArray &type, const QByteArray &domain, BrowseReply reply,
                       Ready ready) = 0;
    virtual int Resolve(OperationRef &ref, const QByteArray &name, const QByteArray &type, const QByteArray &domain,
                        ResolveReply reply, Ready ready) = 0;
    // IPv4 only.
    virtual int GetAddrInfo(OperationRef &ref, const QByteArray &hostName, AddressReply reply, Ready ready) = 0;
};

} // namespace DnsSd
