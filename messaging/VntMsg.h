#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <stdexcept>

// One framed message of the device protocol, composed or received.
struct VntMsg {
    static constexpr int MaxPayload = 1024;
    static constexpr int HeaderSize = 6;
    static constexpr int MaxFrame = HeaderSize + MaxPayload;

    enum Flag : quint16 { HeaderLengthError = 1, Truncated = 2 };

    QDateTime Stamp;            // time of receipt; invalid in the composed message
    quint16 Cmd = 0;
    quint16 Len = 0;            // as composed (0..1024) or as received (0..65535)
    quint8 MsgType = 0;
    quint8 Sum = 0;
    quint8 CalcSum = 0;         // computed by the receiver over the received header
    std::array<quint8, MaxPayload> Payload{};
    quint16 Flags = 0;

    bool operator==(const VntMsg &) const = default;
};

// A text that should be hexadecimal is not. The message names the whole converted text,
// "0x" included, as the user's conversion routine always has.
class ConversionError : public std::runtime_error
{
public:
    explicit ConversionError(const QString &converted);
};

quint8 HeaderChecksum(const quint8 *bytes, int count);

// Fills msg from the three hexadecimal texts. Returns false, leaving msg as it was, when
// commandText or typeText is empty. Throws ConversionError on a non-hex character; the
// fields stored before the failing step keep their new values.
bool ComposeMessage(const QString &commandText, const QString &typeText, const QString &dataText,
                    VntMsg &msg);

QByteArray EncodeFrame(const VntMsg &msg);

// One received block becomes exactly one message: no reassembly, no splitting.
VntMsg DecodeFrame(const char *block, qsizetype count, const QDateTime &now);

// What the user sees of a message.
QString Hex4(quint16 value);
QString Hex2(quint8 value);
QString RxLine(const VntMsg &msg, const QLocale &locale);
QStringList RxDataLines(const VntMsg &msg, bool ascii);
