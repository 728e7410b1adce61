#pragma once

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QTime>

#include <utility>
#include <vector>

class IPInterfaceList;

// One device found by the discovery.
struct ProductID {
    QByteArray Product;     // bytes as received; compared byte for byte
    QString IPAddress;      // sender address, dotted
    QByteArray SerialNo;
    int ListIndex = -1;
    bool WebServer = false;
    bool Probed = false;
};

// Splitting of the discovery's replies. Both cut what they return, and its delimiter, off text.
QByteArray TakeCommand(QByteArray &text);
QByteArray TakeField(QByteArray &text, char delimiter);
// Removes the first carriage return, then the first line feed, wherever they stand.
void RemoveLineEnd(QByteArray &text);

// What the discovery does to the world around it: the page's lists and the endpoint.
class DiscoveryView
{
public:
    virtual ~DiscoveryView() = default;
    virtual void AppendLogLine(const QString &line) = 0;
    virtual int AddDeviceRow(const QString &product, const QString &address) = 0;
    virtual void SetSerialText(int row, const QString &serial) = 0;
    virtual void SendTo(const QString &address, const QByteArray &datagram) = 0;
};

// The receive side of the legacy discovery and the device list it keeps.
class LegacyDiscovery
{
public:
    explicit LegacyDiscovery(DiscoveryView &view) : m_view(view) {}

    std::vector<ProductID> Products;

    // Handles one received datagram of one byte or more.
    void HandleDatagram(const QByteArray &data, const QString &sender, const IPInterfaceList &interfaces,
                        const QTime &now);
    void Clear();

    static const QByteArray IdentityRequest;
    static const QByteArray SerialRequest;

private:
    void TakeIdentity(QByteArray &text, const QString &sender);
    void TakeSerial(QByteArray &text, const QString &sender);

    DiscoveryView &m_view;
    // Lookups that keep a burst of thousands of replies linear.
    QSet<std::pair<QByteArray, QString>> m_known;
    QHash<QString, std::vector<int>> m_byAddress;
};
