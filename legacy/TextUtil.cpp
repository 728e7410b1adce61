/*
 * Formats text for the discovery log and lists: local times without a zone name, and network bytes
 * decoded so none is lost.
 */
#include "TextUtil.h"

#include <QStringDecoder>

QString LongTimeText(const QTime &time, const QLocale &locale)
{
    QString format = locale.timeFormat(QLocale::LongFormat);
    // "HH:mm:ss t" becomes "HH:mm:ss".
    format.remove(QLatin1Char('t'));
    format = format.trimmed();
    if (format.isEmpty())
        format = QStringLiteral("HH:mm:ss");
    return locale.toString(time, format);
}

QString NetworkText(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError())
        return text;
    // Latin-1 maps each byte to one character.
    return QString::fromLatin1(bytes);
}
