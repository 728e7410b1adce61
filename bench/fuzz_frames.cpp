// libFuzzer target: received blocks and composed messages.
#include "VntMsg.h"

#include <cstdlib>
#include <cstring>

// The decoder must flag inputs shorter than 6 bytes with HeaderLengthError. It must set Truncated
// exactly when the input exceeds 1030 bytes, and it must leave zero every payload byte not
// supplied.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QDateTime now(QDate(2026, 1, 1), QTime(12, 0));
    const VntMsg received = DecodeFrame(reinterpret_cast<const char *>(data), qsizetype(size), now);
    if (size < 6 && !(received.Flags & VntMsg::HeaderLengthError))
        abort();
    if ((size > 1030) != bool(received.Flags & VntMsg::Truncated))
        abort();
    // With size 10, only 4 payload bytes are present, so Payload[4] and all later bytes must be
    // zero. With size below 6, every byte must be zero.
    for (int i = 0; i < VntMsg::MaxPayload; ++i)   // nothing copied beyond the bytes present
        if (i >= int(size) - 6 && received.Payload[size_t(i)] != 0)
            abort();

    // The same bytes as the three fields a user might paste: command|type|data.
    const QString text = QString::fromLatin1(reinterpret_cast<const char *>(data), qsizetype(size));
    // value() yields an empty string for a missing field. The command is cut to 4 characters and
    // the type to 2.
    const QStringList fields = text.split(u'|');
    VntMsg composed;
    try {
        // A message that ComposeMessage accepts must survive a round trip. The frame must be 6 +
        // Len bytes, and decoding it must give back the same Cmd, Len, MsgType and payload, a
        // matching sum and no flags. A ConversionError counts as an ordinary rejection.
        if (ComposeMessage(fields.value(0).left(4), fields.value(1).left(2), fields.value(2), composed)) {
            const QByteArray frame = EncodeFrame(composed);
            if (frame.size() != 6 + composed.Len)
                abort();
            const VntMsg back = DecodeFrame(frame.constData(), frame.size(), now);
            if (back.Cmd != composed.Cmd || back.Len != composed.Len || back.MsgType != composed.MsgType
                || back.Sum != back.CalcSum || back.Flags != 0
                || std::memcmp(back.Payload.data(), composed.Payload.data(), composed.Len) != 0)
                abort();
        }
    } catch (const ConversionError &) {
    }
    return 0;
}
