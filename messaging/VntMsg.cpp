/*
 * Builds, encodes, decodes and renders the device frames: a six-byte header (command and length
 * big-endian, then type and checksum) followed by up to 1024 payload bytes. ComposeMessage turns
 * the user's hex texts into a VntMsg and EncodeFrame writes that message out. DecodeFrame reads
 * one received block back, and the text functions render a message for display.
 */
#include "VntMsg.h"

#include "TextUtil.h"

#include <QLocale>

#include <algorithm>

namespace {

// The conversion the user's fields always went through: "0x" in front, hex digits of either
// case, nothing else. The value must fit the field; the edits keep texts short enough.
quint32 HexToInt(const QString &text)
{
    // Used only to name the text in a ConversionError.
    const QString converted = QStringLiteral("0x") + text;
    bool ok = false;
    // Empty text yields 0 here but still fails the digit check below, so it throws. "g" and " 1"
    // throw as well, while "1f" gives 31.
    const uint value = text.isEmpty() ? 0 : text.toUInt(&ok, 16);
    // toUInt accepts surrounding blanks, a sign and its own "0x"; the device fields do not.
    const bool allHex = !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    });
    if (!ok || !allHex)
        throw ConversionError(converted);
    return value;
}

} // namespace

ConversionError::ConversionError(const QString &converted)
    : std::runtime_error(QStringLiteral("''%1'' is not a valid integer value").arg(converted).toStdString())
{
}

// Sum of the bytes modulo 256, bitwise inverted: 00 04 00 10 02 sum to 0x16, which gives 0xE9.
quint8 HeaderChecksum(const quint8 *bytes, int count)
{
    quint8 s = 0;
    for (int i = 0; i < count; ++i)
        s = static_cast<quint8>(s + bytes[i]);
    return static_cast<quint8>(~s);
}

bool ComposeMessage(const QString &commandText, const QString &typeText, const QString &dataText,
                    VntMsg &msg)
{
    // This return comes before any field is written, which is what leaves msg unchanged.
    if (commandText.isEmpty() || typeText.isEmpty())
        return false;
    msg.Cmd = static_cast<quint16>(HexToInt(commandText));
    msg.MsgType = static_cast<quint8>(HexToInt(typeText));

    // An odd digit count gets a leading zero: "ABC" becomes "0ABC", which gives bytes 0A BC and
    // Len 2. Digits past 1024 bytes are never converted.
    QString hex = dataText;
    if (hex.size() % 2 != 0)
        hex.prepend(u'0');
    msg.Len = static_cast<quint16>(std::min<qsizetype>(hex.size() / 2, VntMsg::MaxPayload));

    const quint8 header[5] = {static_cast<quint8>(msg.Cmd >> 8), static_cast<quint8>(msg.Cmd & 0xFF),
                              static_cast<quint8>(msg.Len >> 8), static_cast<quint8>(msg.Len & 0xFF),
                              msg.MsgType};
    // The checksum is fixed before the payload is parsed, so a bad data digit throws with Cmd,
    // MsgType, Len and Sum already replaced.
    msg.Sum = HeaderChecksum(header, 5);

    for (int i = 0; i < msg.Len; ++i)
        msg.Payload[static_cast<size_t>(i)] = static_cast<quint8>(HexToInt(hex.mid(2 * i, 2)));
    return true;
}

QByteArray EncodeFrame(const VntMsg &msg)
{
    // The header carries msg.Len as stored, while at most 1024 payload bytes follow. Sum is
    // copied, not recomputed.
    const int len = std::min<int>(msg.Len, VntMsg::MaxPayload);
    QByteArray frame;
    frame.reserve(VntMsg::HeaderSize + len);
    frame.append(static_cast<char>(msg.Cmd >> 8));
    frame.append(static_cast<char>(msg.Cmd & 0xFF));
    frame.append(static_cast<char>(msg.Len >> 8));
    frame.append(static_cast<char>(msg.Len & 0xFF));
    frame.append(static_cast<char>(msg.MsgType));
    frame.append(static_cast<char>(msg.Sum));
    frame.append(reinterpret_cast<const char *>(msg.Payload.data()), len);
    return frame;
}

VntMsg DecodeFrame(const char *block, qsizetype count, const QDateTime &now)
{
    VntMsg msg;
    msg.Stamp = now;
    // Blocks longer than 1030 bytes are marked Truncated, and only their first 1030 bytes are
    // read.
    if (count > VntMsg::MaxFrame) {
        msg.Flags |= VntMsg::Truncated;
        count = VntMsg::MaxFrame;
    }
    // A block of fewer than six bytes yields a message with only Stamp and this flag set.
    if (count < VntMsg::HeaderSize) {
        msg.Flags |= VntMsg::HeaderLengthError;
        return msg;
    }
    const auto *b = reinterpret_cast<const quint8 *>(block);
    msg.Cmd = static_cast<quint16>(b[0] << 8 | b[1]);
    msg.Len = static_cast<quint16>(b[2] << 8 | b[3]);
    msg.MsgType = b[4];
    msg.Sum = b[5];
    // The receiver's own checksum of the first five bytes, kept next to the received Sum.
    msg.CalcSum = HeaderChecksum(b, 5);
    // The copy is the smallest of the announced length, the bytes actually present and 1024: a Len
    // of 300 in a 106-byte block copies 100 bytes.
    const qsizetype copy = std::min<qsizetype>({msg.Len, count - VntMsg::HeaderSize, VntMsg::MaxPayload});
    std::copy_n(b + VntMsg::HeaderSize, copy, msg.Payload.begin());
    return msg;
}

QString Hex4(quint16 value)
{
    // Zero-padded uppercase, so 4 becomes "0004".
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toUpper();
}

QString Hex2(quint8 value)
{
    return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper();
}

QString RxLine(const VntMsg &msg, const QLocale &locale)
{
    // For example "[time]: CMD=0004 TYPE=02 LEN=0010", using the same padded hex as the other
    // displays.
    return QStringLiteral("[%1]: CMD=%2 TYPE=%3 LEN=%4")
        .arg(LongTimeText(msg.Stamp.time(), locale), Hex4(msg.Cmd), Hex2(msg.MsgType),
             Hex4(msg.Len));
}

QStringList RxDataLines(const VntMsg &msg, bool ascii)
{
    QStringList lines;
    QString line;
    const int n = std::min<int>(msg.Len, VntMsg::MaxPayload);
    // ASCII mode shows printable bytes as themselves and all others as '.', one character each,
    // while hex mode uses two digits per byte. A line closes after each byte whose index is a
    // nonzero multiple of breakEvery, and any rest becomes the last line. An empty payload gives
    // an empty list.
    const int breakEvery = ascii ? 20 : 10;
    for (int i = 0; i < n; ++i) {
        const quint8 byte = msg.Payload[static_cast<size_t>(i)];
        if (ascii)
            line.append(byte >= 0x20 && byte <= 0x7E ? QChar(char16_t(byte)) : QChar(u'.'));
        else
            line.append(Hex2(byte));
        if (i > 0 && i % breakEvery == 0) {
            lines.append(line);
            line.clear();
        }
    }
    if (!line.isEmpty())
        lines.append(line);
    return lines;
}
