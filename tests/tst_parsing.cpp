/*
 * Unit tests for the text helpers, the interface list and the discovery parser, run without a GUI
 * application or network. TakeCommand, TakeField and RemoveLineEnd are checked by data rows that
 * give each input, its expected return and what remains in the argument. IPInterfaceList is filled
 * by Assign with flag, address and mask records in network byte order and read back as dotted
 * text. LegacyDiscovery is fed datagrams with a sender address, the host's own interface list and
 * a time. Its effects are read from a FakeView that records the log lines, table rows and
 * datagrams sent.
 */
#include "IPInterfaceList.h"
#include "LegacyDiscovery.h"
#include "TextUtil.h"

#include <QTest>

#include <arpa/inet.h>
#include <net/if.h>

#include <stdexcept>

namespace {

uint32_t Ip(const char *dotted)
{
    return inet_addr(dotted);
}

// The page as the discovery sees it.
class FakeView : public DiscoveryView
{
public:
    void AppendLogLine(const QString &line) override { Log.append(line); }
    int AddDeviceRow(const QString &product, const QString &address) override
    {
        // The serial column starts empty and is filled later by SetSerialText; the returned index
        // is the new row's position.
        Rows.append({product, QString(), address});
        return int(Rows.size()) - 1;
    }
    void SetSerialText(int row, const QString &serial) override { Rows[row][1] = serial; }
    void SendTo(const QString &address, const QByteArray &datagram) override
    {
        // The attempt is recorded before the optional throw, so failed sends also appear in Sent.
        Sent.append(address + QLatin1Char(' ') + QString::fromLatin1(datagram));
        if (FailSends)
            throw std::runtime_error("send failed");
    }

    QStringList Log;
    QList<QStringList> Rows;   // product, serial, address
    QStringList Sent;
    // When set, every SendTo throws after recording, which lets a test check that discovery's
    // state survives a failed serial request.
    bool FailSends = false;
};

} // namespace

class tst_Parsing : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void takeCommand_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArray>("rest");
        QTest::newRow("UID:ABC") << QByteArray("UID:ABC") << QByteArray("UID") << QByteArray("ABC");
        // Only the first colon splits; later colons stay in the rest.
        QTest::newRow("first colon only") << QByteArray("UID:A:B") << QByteArray("UID") << QByteArray("A:B");
        // Without a colon, nothing is taken and the text is left whole.
        QTest::newRow("no colon") << QByteArray("UID X") << QByteArray() << QByteArray("UID X");
        QTest::newRow("bare colon") << QByteArray(":") << QByteArray() << QByteArray();
    }
    void takeCommand()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, command);
        QFETCH(QByteArray, rest);
        // TakeCommand returns the part before the colon and strips that part and the colon from
        // its argument.
        QCOMPARE(TakeCommand(text), command);
        QCOMPARE(text, rest);
    }

    void takeField_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QByteArray>("rest");
        QTest::newRow("ABC,more") << QByteArray("ABC,more,x") << QByteArray("ABC") << QByteArray("more,x");
        // Without the delimiter, the whole text is returned and the argument is emptied.
        QTest::newRow("no delimiter") << QByteArray("A:B") << QByteArray("A:B") << QByteArray();
        QTest::newRow("empty") << QByteArray() << QByteArray() << QByteArray();
        QTest::newRow("leading comma") << QByteArray(",x") << QByteArray() << QByteArray("x");
        // Spaces around a field are kept.
        QTest::newRow("blanks kept") << QByteArray(" A ,") << QByteArray(" A ") << QByteArray();
    }
    void takeField()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, field);
        QFETCH(QByteArray, rest);
        QCOMPARE(TakeField(text, ','), field);
        QCOMPARE(text, rest);
    }

    void removeLineEnd_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("CRLF") << QByteArray("UID:ABC\r\n") << QByteArray("UID:ABC");
        // Only the first CR and the first LF are removed, so a second line end survives.
        QTest::newRow("two lines") << QByteArray("a\r\nb\r\n") << QByteArray("ab\r\n");
        // The two characters are removed wherever they are, not only as a trailing CR LF pair.
        QTest::newRow("LF before CR") << QByteArray("a\nb\r") << QByteArray("ab");
        QTest::newRow("none") << QByteArray("abc") << QByteArray("abc");
    }
    void removeLineEnd()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        RemoveLineEnd(text);
        QCOMPARE(text, expected);
    }

    void broadcast_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("netmask");
        QTest::addColumn<QString>("broadcast");
        QTest::newRow("/24") << "192.168.1.20" << "255.255.255.0" << "192.168.1.255";
        QTest::newRow("/16") << "10.1.2.3" << "255.255.0.0" << "10.1.255.255";
        QTest::newRow("/32") << "10.1.2.3" << "255.255.255.255" << "10.1.2.3";
        // The broadcast is the address with every host bit set; a zero mask makes all 32 bits host
        // bits, giving 255.255.255.255.
        QTest::newRow("/0") << "10.1.2.3" << "0.0.0.0" << "255.255.255.255";
        QTest::newRow("/30") << "172.16.5.6" << "255.255.255.252" << "172.16.5.7";
    }
    void broadcast()
    {
        QFETCH(QString, address);
        QFETCH(QString, netmask);
        QFETCH(QString, broadcast);
        IPInterfaceList list;
        // The loopback record is skipped, so the second record becomes index 0 and Count is 1.
        list.Assign({{IFF_LOOPBACK | IFF_UP, Ip("127.0.0.1"), Ip("255.0.0.0")},
                     {IFF_UP, Ip(address.toLatin1().constData()), Ip(netmask.toLatin1().constData())}});
        QCOMPARE(list.Count(), 1);
        QCOMPARE(list.AddressText(0).value_or(QString()), address);
        QCOMPARE(list.BroadcastText(0).value_or(QString()), broadcast);
        // An index past the end gives an empty optional rather than failing.
        QVERIFY(!list.AddressText(1));
        QVERIFY(!list.BroadcastText(1));
    }

    void interfaceListLimits()
    {
        IPInterfaceList list;
        // A list holding only loopback is empty.
        list.Assign({{IFF_LOOPBACK, Ip("127.0.0.1"), Ip("255.0.0.0")}});
        QCOMPARE(list.Count(), 0);
        QVERIFY(!list.AddressText(0));

        // Down and point-to-point interfaces count like any other; the system's order stays.
        list.Assign({{0, Ip("10.0.0.1"), Ip("255.0.0.0")}, {IFF_POINTOPOINT, Ip("10.9.0.1"), Ip("255.255.255.255")}});
        QCOMPARE(list.AddressText(0).value_or(QString()), QStringLiteral("10.0.0.1"));
        QCOMPARE(list.AddressText(1).value_or(QString()), QStringLiteral("10.9.0.1"));
        QVERIFY(!list.AddressText(2));

        std::vector<IPInterfaceList::Record> many;
        many.push_back({IFF_LOOPBACK, Ip("127.0.0.1"), Ip("255.0.0.0")});
        for (int i = 1; i <= 25; ++i)
            many.push_back({IFF_UP, htonl(0x0A000000u | uint32_t(i) << 8 | 1u), Ip("255.255.255.0")});
        list.Assign(many);
        QCOMPARE(list.Count(), 20);
        QCOMPARE(list.AddressText(19).value_or(QString()), QStringLiteral("10.0.20.1"));
        QCOMPARE(list.BroadcastText(0).value_or(QString()), QStringLiteral("10.0.1.255"));
    }

    void networkText()
    {
        QCOMPARE(NetworkText(QByteArray("caf\xC3\xA9")), QStringLiteral("caf\u00E9"));
        // Bytes that are not valid UTF-8 are read as Latin-1, so E9 alone still becomes é.
        QCOMPARE(NetworkText(QByteArray("caf\xE9")), QStringLiteral("caf\u00E9"));
    }

    void discovery()
    {
        FakeView view;
        LegacyDiscovery discovery(view);
        IPInterfaceList own;
        own.Assign({{IFF_UP, Ip("10.0.0.1"), Ip("255.255.0.0")}});
        const QTime t(9, 5, 7);

        // A datagram from one of the host's own addresses is ignored entirely and not even logged.
        discovery.HandleDatagram("UID:", QStringLiteral("10.0.0.1"), own, t);   // our own broadcast
        QVERIFY(view.Log.isEmpty());

        // Each of the eleven datagrams below gets a log line, whether or not it yields a row.
        discovery.HandleDatagram("UID:", QStringLiteral("10.0.0.9"), own, t);   // another copy of us
        discovery.HandleDatagram("UID:ABC,more", QStringLiteral("10.0.0.5"), own, t);
        // The line end is stripped and ABC at this address is already listed, so no new row or
        // request follows.
        discovery.HandleDatagram("UID:ABC\r\n", QStringLiteral("10.0.0.5"), own, t);   // repeated
        // The same product at a new address counts as a new device.
        discovery.HandleDatagram("UID:ABC", QStringLiteral("10.0.0.6"), own, t);
        discovery.HandleDatagram("UID:XYZ", QStringLiteral("10.0.0.5"), own, t);
        discovery.HandleDatagram("UID:A:B", QStringLiteral("10.0.0.7"), own, t);
        // The command match is case-sensitive, so this line and the next give no row.
        discovery.HandleDatagram("uid:X", QStringLiteral("10.0.0.8"), own, t);
        discovery.HandleDatagram("UID X", QStringLiteral("10.0.0.8"), own, t);
        discovery.HandleDatagram("SER:123,x", QStringLiteral("10.0.0.5"), own, t);
        // A serial from an address with no row changes nothing.
        discovery.HandleDatagram("SER:999", QStringLiteral("10.0.0.99"), own, t);
        discovery.HandleDatagram("SER:", QStringLiteral("10.0.0.6"), own, t);

        QCOMPARE(view.Log.size(), 11);
        QVERIFY(view.Log[0].startsWith(QLatin1Char('[')));
        // The third log line is the repeated UID shown after its line end was removed.
        QVERIFY(view.Log[2].endsWith(QStringLiteral("]: UID:ABC")));
        QCOMPARE(view.Rows, (QList<QStringList>{{"ABC", "123", "10.0.0.5"},
                                                {"ABC", "", "10.0.0.6"},
                                                {"XYZ", "123", "10.0.0.5"},
                                                {"A:B", "", "10.0.0.7"}}));
        QCOMPARE(view.Sent, (QStringList{"10.0.0.5 SER:", "10.0.0.6 SER:", "10.0.0.5 SER:", "10.0.0.7 SER:"}));
        QCOMPARE(discovery.Products.size(), size_t(4));
        // Each product keeps the index of its row in the view.
        QCOMPARE(discovery.Products[2].ListIndex, 2);
        QCOMPARE(discovery.Products[0].SerialNo, QByteArray("123"));

        // Clear forgets every product, so the same device is added again as new afterwards.
        discovery.Clear();
        QVERIFY(discovery.Products.empty());
        discovery.HandleDatagram("UID:ABC", QStringLiteral("10.0.0.5"), own, t);
        QCOMPARE(discovery.Products.size(), size_t(1));
    }

    void failedSerialRequestKeepsTheDevice()
    {
        FakeView view;
        view.FailSends = true;
        LegacyDiscovery discovery(view);
        IPInterfaceList own;
        own.Assign({});
        // The exception from SendTo passes out of HandleDatagram after the row has already been
        // added.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 discovery.HandleDatagram("UID:ABC", QStringLiteral("10.0.0.5"), own, QTime(1, 2, 3)));
        view.FailSends = false;
        // The repeated announcement finds the device kept from the failed call, so both counts
        // stay at one.
        discovery.HandleDatagram("UID:ABC", QStringLiteral("10.0.0.5"), own, QTime(1, 2, 3));
        QCOMPARE(view.Rows.size(), 1);
        QCOMPARE(discovery.Products.size(), size_t(1));
    }
};

QTEST_APPLESS_MAIN(tst_Parsing)
#include "tst_parsing.moc"
