/*
 * Tests the VntMsg codec and how received messages are shown. It covers the header checksum,
 * ComposeMessage building a message from hex text, EncodeFrame and DecodeFrame, the text lines for
 * a received message, and the row limit of RxMessageModel. The frames in the rows have a 6-byte
 * header: command in two bytes, length in two, then type and checksum, followed by a payload of at
 * most 1024 bytes. The expected checksums equal 0xFF minus the low byte of the sum of the first
 * five header bytes.
 */
#include "RxMessageModel.h"
#include "VntMsg.h"

#include <QAbstractItemModelTester>

#include <QTest>

namespace {

QByteArray Bytes(const char *hex)
{
    return QByteArray::fromHex(hex);
}

// Returns the first n payload bytes as they are stored.
QByteArray Payload(const VntMsg &msg, int n)
{
    return QByteArray(reinterpret_cast<const char *>(msg.Payload.data()), n);
}

} // namespace

class tst_Codec : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void checksum_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<int>("expected");
        // 0+4+0+0+1 = 5, and 0xFF - 5 = 0xFA.
        QTest::newRow("00 04 00 00 01") << Bytes("0004000001") << 0xFA;
        QTest::newRow("zeros") << Bytes("0000000000") << 0xFF;
        // The sum 0x2FD keeps its low byte 0xFD, and 0xFF - 0xFD = 0x02.
        QTest::newRow("wraps past 255") << Bytes("FFFF0000FF") << 0x02;
    }
    void checksum()
    {
        QFETCH(QByteArray, header);
        QFETCH(int, expected);
        QCOMPARE(int(HeaderChecksum(reinterpret_cast<const quint8 *>(header.constData()), 5)), expected);
    }

    void compose_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QByteArray>("frame");
        // "ABC" is padded to "0ABC", which is two bytes, so LEN is 2 and the checksum is 0xFF - (1
        // + 2) = 0xFC.
        QTest::newRow("odd data gets a leading zero") << "1" << "0" << "ABC" << Bytes("00010002" "00FC" "0ABC");
        QTest::newRow("lower case, no data") << "ffff" << "FF" << "" << Bytes("FFFF0000FF02");
        // 0xAB + 2 + 0x0C = 0xB9, which gives the checksum 0x46.
        QTest::newRow("mixed case digits") << "0aB" << "c" << "dEaD" << Bytes("00AB00020C" "46" "DEAD");
    }
    void compose()
    {
        QFETCH(QString, command);
        QFETCH(QString, type);
        QFETCH(QString, data);
        QFETCH(QByteArray, frame);
        VntMsg msg;
        QVERIFY(ComposeMessage(command, type, data, msg));
        QCOMPARE(EncodeFrame(msg).toHex(' ').toUpper(), frame.toHex(' ').toUpper());
    }

    void composeLongData_data()
    {
        QTest::addColumn<int>("digits");
        QTest::addColumn<int>("len");
        // Digits beyond 2048 fill more than the 1024-byte payload and are cut off. 2049 digits pad
        // to 2050 and still stop at 1024 bytes, while 3 digits pad to two bytes.
        QTest::newRow("4096 digits") << 4096 << 1024;
        QTest::newRow("2049 digits") << 2049 << 1024;
        QTest::newRow("2048 digits") << 2048 << 1024;
        QTest::newRow("3 digits") << 3 << 2;
    }
    void composeLongData()
    {
        QFETCH(int, digits);
        QFETCH(int, len);
        // Digits 1,2,...,9,1,2... so that a shifted payload shows.
        QString data;
        for (int i = 0; i < digits; ++i)
            data += QChar(u'1' + i % 9);
        VntMsg msg;
        QVERIFY(ComposeMessage(QStringLiteral("4"), QStringLiteral("1"), data, msg));
        QCOMPARE(int(msg.Len), len);
        // An odd digit count gets its zero at the front, so the stored bytes match the padded text
        // from its start.
        QString padded = digits % 2 ? QStringLiteral("0") + data : data;
        QCOMPARE(Payload(msg, len).toHex().toUpper(), padded.left(2 * len).toLatin1());
        // The frame is the 6-byte header plus LEN payload bytes.
        QCOMPARE(EncodeFrame(msg).size(), 6 + len);
    }

    // An empty command or type returns false and leaves msg exactly as it was.
    void composeRefusesEmptyFields()
    {
        VntMsg msg;
        msg.Cmd = 0x1234;
        const VntMsg before = msg;
        QVERIFY(!ComposeMessage(QString(), QStringLiteral("1"), QStringLiteral("AA"), msg));
        QVERIFY(!ComposeMessage(QStringLiteral("1"), QString(), QStringLiteral("AA"), msg));
        QVERIFY(msg == before);
    }

    void composeConversionError_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("message");
        // Each field is converted as 0x plus its text, and the message quotes that text. Data is
        // read in pairs, so "11x2" fails on its second pair.
        QTest::newRow("command") << "1G" << "0" << "" << "''0x1G'' is not a valid integer value";
        QTest::newRow("type") << "1" << "Z" << "" << "''0xZ'' is not a valid integer value";
        QTest::newRow("blank in command") << "1 " << "0" << "" << "''0x1 '' is not a valid integer value";
        QTest::newRow("data pair") << "1" << "0" << "11x2" << "''0xx2'' is not a valid integer value";
    }
    void composeConversionError()
    {
        QFETCH(QString, command);
        QFETCH(QString, type);
        QFETCH(QString, data);
        QFETCH(QString, message);
        VntMsg msg;
        try {
            ComposeMessage(command, type, data, msg);
            QFAIL("no conversion error");
        } catch (const ConversionError &e) {
            QCOMPARE(QString::fromUtf8(e.what()), message);
        }
    }

    // The conversion throws part way: the header fields and checksum are already set from the
    // declared length, and only the pairs before the bad one have been stored.
    void badDataPairStopsHalfWay()
    {
        VntMsg msg;
        msg.Payload.fill(0xEE);
        try {
            ComposeMessage(QStringLiteral("0102"), QStringLiteral("03"), QStringLiteral("AABBxxCC"), msg);
            QFAIL("no conversion error");
        } catch (const ConversionError &) {
        }
        QCOMPARE(msg.Cmd, quint16(0x0102));
        QCOMPARE(msg.MsgType, quint8(3));
        QCOMPARE(msg.Len, quint16(4));
        const quint8 header[5] = {1, 2, 0, 4, 3};
        QCOMPARE(msg.Sum, HeaderChecksum(header, 5));
        // The pairs before the bad one are stored; the rest keep their old bytes.
        QCOMPARE(Payload(msg, 4).toHex().toUpper(), QByteArray("AABBEEEE"));
    }

    void decode_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<int>("flags");
        QTest::addColumn<int>("cmd");
        QTest::addColumn<int>("len");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("sum");
        QTest::addColumn<int>("calcSum");
        QTest::addColumn<QByteArray>("payload");   // the copied bytes; the rest must be zero

        // Fewer than six bytes is a header error and leaves every field zero.
        QTest::newRow("5 bytes") << Bytes("0001000201") << int(VntMsg::HeaderLengthError) << 0 << 0 << 0 << 0 << 0 << QByteArray();
        QTest::newRow("3 bytes") << Bytes("010203") << int(VntMsg::HeaderLengthError) << 0 << 0 << 0 << 0 << 0 << QByteArray();
        // LEN 3 with no payload bytes is not flagged. CalcSum is 0xFF - (4 + 3 + 2) = 0xF6, and
        // the stored checksum is 0.
        QTest::newRow("6 bytes, LEN 3") << Bytes("000400030200") << 0 << 4 << 3 << 2 << 0 << 0xF6 << QByteArray();
        QTest::newRow("good checksum") << Bytes("00040002" "02F7" "ABCD") << 0 << 4 << 2 << 2 << 0xF7 << 0xF7 << Bytes("ABCD");
        // The declared length is kept even when far fewer bytes follow, and only the bytes present
        // are copied.
        QTest::newRow("LEN 0xFFFF keeps its value") << Bytes("0001FFFF0000" "112233") << 0 << 1 << 0xFFFF << 0 << 0 << 0x00
                                                    << Bytes("112233");
        // Only LEN bytes are copied, so the second frame is ignored.
        QTest::newRow("two frames in one block") << Bytes("000100010000" "AA" "000200010000" "BB") << 0 << 1 << 1 << 0 << 0
                                                 << int(HeaderChecksum(reinterpret_cast<const quint8 *>("\x00\x01\x00\x01\x00"), 5))
                                                 << Bytes("AA");

        QByteArray full = Bytes("00050400" "01" "00");
        QByteArray body(1024, '\x5A');
        QTest::newRow("1030 bytes, LEN 1024") << full + body << 0 << 5 << 1024 << 1 << 0
                                              << int(HeaderChecksum(reinterpret_cast<const quint8 *>(full.constData()), 5)) << body;
        QByteArray over = full + body + QByteArray("\x77", 1);
        // In these rows Truncated appears only where the block is longer than 6 + 1024 bytes, not
        // where LEN merely exceeds what follows. The payload keeps its first 1024 bytes.
        QTest::newRow("1031 bytes") << over << int(VntMsg::Truncated) << 5 << 1024 << 1 << 0
                                    << int(HeaderChecksum(reinterpret_cast<const quint8 *>(full.constData()), 5)) << body;
        QByteArray bigLen = Bytes("0005FFFF0100") + body + QByteArray(100, '\x66');
        QTest::newRow("1130 bytes, LEN 0xFFFF") << bigLen << int(VntMsg::Truncated) << 5 << 0xFFFF << 1 << 0
                                                << int(HeaderChecksum(reinterpret_cast<const quint8 *>(bigLen.constData()), 5)) << body;
    }
    void decode()
    {
        QFETCH(QByteArray, block);
        QFETCH(int, flags);
        QFETCH(int, cmd);
        QFETCH(int, len);
        QFETCH(int, type);
        QFETCH(int, sum);
        QFETCH(int, calcSum);
        QFETCH(QByteArray, payload);
        // Msg.Stamp must equal this argument, so the fixed value makes the comparison exact.
        const QDateTime now(QDate(2026, 12, 17), QTime(14, 10, 0));
        const VntMsg msg = DecodeFrame(block.constData(), block.size(), now);
        QCOMPARE(int(msg.Flags), flags);
        QCOMPARE(int(msg.Cmd), cmd);
        QCOMPARE(int(msg.Len), len);
        QCOMPARE(int(msg.MsgType), type);
        QCOMPARE(int(msg.Sum), sum);
        QCOMPARE(int(msg.CalcSum), calcSum);
        QCOMPARE(msg.Stamp, now);
        // Payload bytes past those copied must read as zero.
        QByteArray expected = payload + QByteArray(VntMsg::MaxPayload - payload.size(), '\0');
        QCOMPARE(Payload(msg, VntMsg::MaxPayload), expected);
    }

    void rxLine()
    {
        VntMsg msg;
        msg.Stamp = QDateTime(QDate(2026, 12, 17), QTime(14, 10, 0));
        msg.Cmd = 4;
        msg.MsgType = 2;
        msg.Len = 16;
        // The time keeps its 24-hour form under a German locale, and the numbers print as
        // zero-padded hex, so LEN 16 shows as 0010.
        QCOMPARE(RxLine(msg, QLocale(QLocale::German)), QStringLiteral("[14:10:00]: CMD=0004 TYPE=02 LEN=0010"));
    }

    void rxDataLines_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<bool>("ascii");
        QTest::addColumn<QList<int>>("lineLengths");
        // Every byte appears exactly once: 21 + 4 = 25 characters as text, and 22 + 20 + 8 = 50
        // hex digits.
        QTest::newRow("25 bytes as text") << 25 << true << QList<int>{21, 4};
        QTest::newRow("25 bytes as hex") << 25 << false << QList<int>{22, 20, 8};
        QTest::newRow("empty") << 0 << false << QList<int>{};
        QTest::newRow("one byte") << 1 << true << QList<int>{1};
    }
    void rxDataLines()
    {
        QFETCH(int, bytes);
        QFETCH(bool, ascii);
        QFETCH(QList<int>, lineLengths);
        VntMsg msg;
        msg.Len = quint16(bytes);
        for (int i = 0; i < bytes; ++i)
            msg.Payload[size_t(i)] = quint8('A' + i);
        const QStringList lines = RxDataLines(msg, ascii);
        QList<int> lengths;
        for (const QString &line : lines)
            lengths.append(int(line.size()));
        QCOMPARE(lengths, lineLengths);
        if (bytes > 0)
            QCOMPARE(lines.first().left(ascii ? 1 : 2), ascii ? QStringLiteral("A") : QStringLiteral("41"));
    }

    void rxDataTextShowsDotsForControlBytes()
    {
        VntMsg msg;
        msg.Len = 5;
        const quint8 bytes[] = {0x1F, 0x20, 0x7E, 0x7F, 0xC3};
        std::copy(std::begin(bytes), std::end(bytes), msg.Payload.begin());
        // In text mode only bytes 0x20 to 0x7E print as themselves; hex mode shows all five bytes.
        QCOMPARE(RxDataLines(msg, true), QStringList{QStringLiteral(". ~..")});
        QCOMPARE(RxDataLines(msg, false), QStringList{QStringLiteral("1F207E7FC3")});
    }

    void receivedListKeepsTheLast500()
    {
        RxMessageModel model;
        // The tester checks that the model's row signals stay consistent while old rows are
        // dropped.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        for (int i = 0; i < 505; ++i) {
            VntMsg msg;
            msg.Stamp = QDateTime(QDate(2026, 12, 17), QTime(9, 0, i % 60));
            msg.Cmd = quint16(i);
            model.Append(msg);
        }
        // 505 were appended, so the five oldest, Cmd 0 to 4, are gone and row 0 holds Cmd 5.
        QCOMPARE(model.rowCount(), 500);
        QCOMPARE(model.At(0).Cmd, quint16(5));
        QCOMPARE(model.At(499).Cmd, quint16(504));
        QVERIFY(model.index(0).data().toString().endsWith("CMD=0005 TYPE=00 LEN=0000"));
        QVERIFY(model.index(0).data().toString().startsWith("["));
    }

    void rxDataStopsAtPayloadSize()
    {
        VntMsg msg;
        msg.Len = 0xFFFF;
        const QStringList lines = RxDataLines(msg, false);
        // LEN 0xFFFF is limited by the 1024-byte payload, which gives 2048 hex digits.
        QCOMPARE(lines.join(QString()).size(), 2048);
    }
};

QTEST_GUILESS_MAIN(tst_Codec)
#include "tst_codec.moc"
