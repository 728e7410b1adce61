// libFuzzer target: the discovery's handling of received datagrams. The input is a sequence of
// datagrams, each a sender byte (one of eight addresses, the first one our own) and a length.
#include "IPInterfaceList.h"
#include "LegacyDiscovery.h"

#include <QSet>

#include <arpa/inet.h>
#include <cstdlib>
#include <net/if.h>

namespace {

// Stands in for the discovery view and aborts the process on any call that breaks its
// expectations: a serial set on a row that does not exist, or a datagram sent other than "SER:".
class MemoryView : public DiscoveryView
{
public:
    void AppendLogLine(const QString &line) override
    {
        log.append(line);
        // Caps the log at 500 lines by dropping the oldest line first.
        if (log.size() > 500)
            log.removeFirst();
    }
    int AddDeviceRow(const QString &product, const QString &address) override
    {
        rows.append({product, QString(), address});
        // Returns the new row's index, so rows are numbered 0, 1, 2 in the order they were added;
        // the final check compares each product's ListIndex with its position.
        return int(rows.size()) - 1;
    }
    void SetSerialText(int row, const QString &serial) override
    {
        if (row < 0 || row >= rows.size())
            abort();
        rows[row][1] = serial;
    }
    void SendTo(const QString &, const QByteArray &datagram) override
    {
        if (datagram != "SER:")
            abort();
    }
    QStringList log;
    QList<QStringList> rows;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MemoryView view;
    LegacyDiscovery discovery(view);
    IPInterfaceList own;
    own.Assign({{IFF_UP, inet_addr("10.0.0.1"), inet_addr("255.255.0.0")}});
    size_t at = 0;
    int handled = 0;
    while (at + 2 <= size) {
        const QString sender = QStringLiteral("10.0.0.%1").arg(1 + data[at] % 8);
        const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
        const QByteArray datagram(reinterpret_cast<const char *>(data + at + 2), qsizetype(length));
        at += 2 + length;
        // Empty datagrams are skipped and never reach HandleDatagram.
        if (datagram.isEmpty())
            continue;
        discovery.HandleDatagram(datagram, sender, own, QTime(1, 2, 3));
        ++handled;
    }
    // After all input, one view row must exist per product. Each product must sit at its own
    // ListIndex, have a non-empty product, and not come from the own address 10.0.0.1. No
    // (product, address) pair may appear twice.
    if (view.rows.size() != qsizetype(discovery.Products.size()) || view.log.size() > 500)
        abort();
    QSet<QPair<QByteArray, QString>> seen;
    for (size_t i = 0; i < discovery.Products.size(); ++i) {
        const ProductID &p = discovery.Products[i];
        if (p.ListIndex != int(i) || p.Product.isEmpty() || p.IPAddress == QLatin1String("10.0.0.1"))
            abort();
        seen.insert({p.Product, p.IPAddress});
    }
    if (seen.size() != qsizetype(discovery.Products.size()))
        abort();
    return handled >= 0 ? 0 : 1;
}
