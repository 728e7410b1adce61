/*
 * Parses replies of the legacy broadcast discovery, "UID:product,..." and "SER:serial,...", and
 * keeps one ProductID per product and sender pair. Each datagram not sent from one of our own
 * addresses is logged. An identity reply adds a row and asks that sender for its serial; a serial
 * reply fills every row of that sender.
 */
#include "LegacyDiscovery.h"

#include "IPInterfaceList.h"
#include "TextUtil.h"

const QByteArray LegacyDiscovery::IdentityRequest = QByteArrayLiteral("UID:");
const QByteArray LegacyDiscovery::SerialRequest = QByteArrayLiteral("SER:");

QByteArray TakeCommand(QByteArray &text)
{
    const qsizetype colon = text.indexOf(':');
    // Without a colon the command is empty and text stays whole, so HandleDatagram matches neither
    // command and only logs it.
    if (colon < 0)
        return {};
    QByteArray command = text.left(colon);
    text.remove(0, colon + 1);
    return command;
}

// For "Widget,1.2" and ',' it returns "Widget" and leaves "1.2"; with no delimiter the whole rest
// is the field and text ends empty.
QByteArray TakeField(QByteArray &text, char delimiter)
{
    const qsizetype at = text.indexOf(delimiter);
    if (at >= 0) {
        QByteArray field = text.left(at);
        text.remove(0, at + 1);
        return field;
    }
    QByteArray field = text;
    text.clear();
    return field;
}

void RemoveLineEnd(QByteArray &text)
{
    // "UID:A\r\n" becomes "UID:A".
    const qsizetype cr = text.indexOf('\r');
    if (cr >= 0)
        text.remove(cr, 1);
    const qsizetype lf = text.indexOf('\n');
    if (lf >= 0)
        text.remove(lf, 1);
}

void LegacyDiscovery::HandleDatagram(const QByteArray &data, const QString &sender,
                                     const IPInterfaceList &interfaces, const QTime &now)
{
    // Our own broadcasts come back to our socket from one of our addresses.
    for (int i = 0;; ++i) {
        const auto own = interfaces.AddressText(i);
        if (!own)
            break;
        if (*own == sender)
            return;
    }
    QByteArray text = data;
    RemoveLineEnd(text);
    // Logged before parsing, so malformed or unknown datagrams still show in the log.
    m_view.AppendLogLine(QLatin1Char('[') + LongTimeText(now) + QStringLiteral("]: ") + NetworkText(text));

    const QByteArray command = TakeCommand(text);
    if (command == "UID")
        TakeIdentity(text, sender);
    else if (command == "SER")
        TakeSerial(text, sender);
}

void LegacyDiscovery::TakeIdentity(QByteArray &text, const QString &sender)
{
    const QByteArray product = TakeField(text, ',');
    if (product.isEmpty())
        return;
    auto key = std::make_pair(product, sender);
    // The key is product and address together: one address may answer for several products, each
    // with its own row, while a repeat of the same pair is ignored.
    if (m_known.contains(key))
        return;
    ProductID device;
    device.Product = product;
    device.IPAddress = sender;
    device.ListIndex = m_view.AddDeviceRow(NetworkText(product), sender);
    // Remember the device before asking for its serial: a failing send must not make the
    // next reply of the same device add a second row.
    const int index = int(Products.size());
    Products.push_back(device);
    m_known.insert(std::move(key));
    // These are indexes into Products, so Products, m_known and m_byAddress must be cleared
    // together, as Clear does.
    m_byAddress[sender].push_back(index);
    m_view.SendTo(sender, SerialRequest);
}

void LegacyDiscovery::TakeSerial(QByteArray &text, const QString &sender)
{
    const QByteArray serial = TakeField(text, ',');
    // A serial from an address that never sent an identity is dropped; an empty serial is still
    // stored and shown.
    const auto found = m_byAddress.constFind(sender);
    if (found == m_byAddress.cend())
        return;
    const QString shown = NetworkText(serial);
    for (const int index : *found) {
        ProductID &device = Products[size_t(index)];
        device.SerialNo = serial;
        m_view.SetSerialText(device.ListIndex, shown);
    }
}

void LegacyDiscovery::Clear()
{
    Products.clear();
    m_known.clear();
    m_byAddress.clear();
}
