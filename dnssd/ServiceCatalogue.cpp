/*
 * Holds the fixed table of service types the page can browse and turns it into ServiceTypeInfo
 * values. Factory-only rows are dropped unless factory mode is on, so outside it only the two
 * launchable web-server rows remain, in table order.
 */
#include "ServiceCatalogue.h"

namespace {

// One table entry as plain C strings, so the table can be constexpr; launchable marks rows Launch
// may open, and factoryOnly hides the row outside factory mode.
struct Row {
    const char *type;
    const char *subType;
    const char *description;
    const char *scheme;
    bool launchable;
    bool factoryOnly;
};

// Some types lack their trailing dot; devices in the field are found with them as they are.
constexpr Row ServiceTypeTable[] = {
    {"_airport._tcp.", "", "AirPort Base Station", "acp://", false, true},
    {"_afpovertcp._tcp.", "", "AppleShare Server", "afp://", false, true},
    {"_ftp._tcp.", "", "File Transfer (FTP)", "ftp://", false, true},
    {"_ichat._tcp.", "", "iChat", "ichat://", false, true},
    {"_printer._tcp.", "", "Printer (LPD)", "ldp://", false, true},
    {"_eppc._tcp.", "", "Remote AppleEvents", "eppc://", false, true},
    {"_ssh._tcp.", "", "Secure Shell (SSH)", "ssh://", false, true},
    {"_tftp._tcp.", "", "Trivial File Transfer (TFTP)", "tftp://", false, true},
    {"_http._tcp.", "_vantrel", "Vantrel Web Servers (HTTP)", "http://", true, false},
    {"_http._tcp.", "", "Web Servers (HTTP)", "http://", true, false},
    {"_http._tcp.", "_ravenna", "Ravenna Web Server (HTTP)", "http://", true, true},
    {"_smb._tcp.", "", "Windows File Sharing", "smb://", false, true},
    {"_xserveraid._tcp.", "", "Xserve RAID", "xsr://", false, true},
    {"_rtsp._tcp", "", "RTSP over TCP", "rtsp://", false, true},
    {"_rtsp._udp", "", "RTSP over UDP", "rtsp://", false, true},
    {"_rtsp._tcp", "_ravenna", "Ravenna Stream", "rtsp://", false, true},
    {"_vntmp-server._tcp", "", "Vantrel Messaging", "", false, true},
};

} // namespace

QByteArray ServiceTypeInfo::BrowseType() const
{
    // Type "_http._tcp." with subtype "_x" gives "_http._tcp.,_x"; an empty subtype gives the type
    // alone.
    return SubType.isEmpty() ? ServiceType : ServiceType + ',' + SubType;
}

std::vector<ServiceTypeInfo> ServiceCatalogue(bool factoryMode)
{
    std::vector<ServiceTypeInfo> catalogue;
    for (const Row &row : ServiceTypeTable) {
        if (row.factoryOnly && !factoryMode)
            continue;
        // The table text is ASCII, so Latin-1 conversion keeps it as written; factoryOnly is not
        // carried over, having done its work here.
        catalogue.push_back({QByteArray(row.type), QByteArray(row.subType), QString::fromLatin1(row.description),
                             QString::fromLatin1(row.scheme), row.launchable});
    }
    return catalogue;
}

bool IsDefaultServiceType(const ServiceTypeInfo &info)
{
    // Both fields are compared, so the plain web-server row with the same type and an empty
    // subtype is not the default.
    return info.ServiceType == "_http._tcp." && info.SubType == "_vantrel";
}
