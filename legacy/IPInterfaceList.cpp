/*
 * Reads the host's IPv4 addresses through getifaddrs and keeps, for each non-loopback one, its
 * address and network broadcast as numbers and as dotted text. Refresh only gathers raw records;
 * Assign applies the loopback filter and the cap, so records from any source go through the same
 * rules.
 */
#include "IPInterfaceList.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <memory>

IPInterfaceList::IPInterfaceList()
{
    Refresh();
}

void IPInterfaceList::Refresh()
{
    // Reset first, so a failed getifaddrs leaves an empty list rather than the previous one.
    m_count = 0;
    ifaddrs *raw = nullptr;
    if (getifaddrs(&raw) != 0)
        return;
    // freeifaddrs runs on every return path once the list is held here.
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list(raw, &freeifaddrs);
    std::vector<Record> records;
    for (const ifaddrs *ifa = list.get(); ifa; ifa = ifa->ifa_next) {
        if (!ifa->ifa_addr || ifa->ifa_addr->sa_family != AF_INET)
            continue;
        Record r{};
        r.flags = ifa->ifa_flags;
        r.address = reinterpret_cast<const sockaddr_in *>(ifa->ifa_addr)->sin_addr.s_addr;
        r.netmask = ifa->ifa_netmask ? reinterpret_cast<const sockaddr_in *>(ifa->ifa_netmask)->sin_addr.s_addr : 0;
        records.push_back(r);
    }
    Assign(records);
}

void IPInterfaceList::Assign(const std::vector<Record> &records)
{
    m_count = 0;
    for (const Record &r : records) {
        // Loopback is skipped before the cap is tested, so it never takes a slot.
        if (r.flags & IFF_LOOPBACK)
            continue;
        // A host with more networks than fit keeps the first ones rather than none, so that
        // discovery still reaches the networks it can.
        if (m_count == MaxInterfaces)
            break;
        m_addresses[static_cast<size_t>(m_count)] = r.address;
        m_broadcasts[static_cast<size_t>(m_count)] = BroadcastOf(r.address, r.netmask);
        m_addressTexts[static_cast<size_t>(m_count)] = DottedQuad(r.address);
        m_broadcastTexts[static_cast<size_t>(m_count)] = DottedQuad(m_broadcasts[static_cast<size_t>(m_count)]);
        ++m_count;
    }
}

QString IPInterfaceList::DottedQuad(uint32_t networkOrder)
{
    // A network-order value lies first octet first in memory on any host, so reading bytes in
    // memory order prints the address as written.
    const auto *b = reinterpret_cast<const unsigned char *>(&networkOrder);
    return QStringLiteral("%1.%2.%3.%4").arg(b[0]).arg(b[1]).arg(b[2]).arg(b[3]);
}

std::optional<QString> IPInterfaceList::AddressText(int i) const
{
    // Out-of-range indexes, negative ones included, give nullopt; HandleDatagram relies on this to
    // stop its scan at Count().
    if (i < 0 || i >= m_count)
        return std::nullopt;
    return m_addressTexts[static_cast<size_t>(i)];
}

std::optional<QString> IPInterfaceList::BroadcastText(int i) const
{
    if (i < 0 || i >= m_count)
        return std::nullopt;
    return m_broadcastTexts[static_cast<size_t>(i)];
}
