#pragma once

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// The host's IPv4 interfaces (loopback left out) with the broadcast address of each network,
// in the order the system reports them, at most MaxInterfaces.
class IPInterfaceList
{
public:
    static constexpr int MaxInterfaces = 20;

    struct Record {
        unsigned flags;     // IFF_* flags
        uint32_t address;   // network byte order
        uint32_t netmask;   // network byte order
    };

    IPInterfaceList();

    // Queries the system again. A failed query leaves the list empty.
    void Refresh();
    // Rebuilds the list from records as the system would report them.
    void Assign(const std::vector<Record> &records);

    int Count() const { return m_count; }
    std::optional<QString> AddressText(int i) const;
    std::optional<QString> BroadcastText(int i) const;

    static uint32_t BroadcastOf(uint32_t address, uint32_t netmask) { return (address & netmask) | ~netmask; }
    static QString DottedQuad(uint32_t networkOrder);

private:
    int m_count = 0;
    std::array<uint32_t, MaxInterfaces> m_addresses{};
    std::array<uint32_t, MaxInterfaces> m_broadcasts{};
    // Formatted once per refresh: every received datagram is checked against them.
    std::array<QString, MaxInterfaces> m_addressTexts;
    std::array<QString, MaxInterfaces> m_broadcastTexts;
};
