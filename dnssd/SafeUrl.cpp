/*
 * Checks host names that come from the network against DNS letter, digit and hyphen rules, and
 * builds the launch URL from scheme, host and port. Any part that fails a check gives an empty
 * QUrl. LaunchUrl runs IsDnsHostName before QUrl sees the host, then reads the URL back to confirm
 * it holds nothing else.
 */
#include "SafeUrl.h"

#include <QStringList>

#include <algorithm>

namespace {

bool IsLdh(QChar c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-';
}

} // namespace

bool IsDnsHostName(const QString &host)
{
    QString name = host;
    // One trailing dot is dropped first, so "printer.local." is measured as "printer.local"; a
    // name that is only "." becomes empty and is refused.
    if (name.endsWith(u'.'))
        name.chop(1);
    if (name.isEmpty() || name.size() > 253)
        return false;
    const QStringList labels = name.split(u'.');
    for (const QString &label : labels) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-'))
            return false;
        for (const QChar c : label)
            if (!IsLdh(c))
                return false;
    }
    return true;
}

QUrl LaunchUrl(const QString &scheme, const QString &targetHost, const QString &port)
{
    QString schemeName = scheme;
    if (schemeName.endsWith(QStringLiteral("://")))
        schemeName.chop(3);
    if (targetHost.isEmpty() && port.isEmpty())
        return QUrl(schemeName + u':', QUrl::StrictMode);

    // At most five digits keeps toUInt far from overflow; "65536" passes this test and is refused
    // by the range check below.
    const bool digitsOnly = !port.isEmpty() && port.size() <= 5
        && std::all_of(port.cbegin(), port.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    const uint number = digitsOnly ? port.toUInt() : 0;
    if (!digitsOnly || number > 65535 || !IsDnsHostName(targetHost))
        return {};
    QUrl url;
    url.setScheme(schemeName);
    // The daemon's trailing dot stays: it names the host fully, and browsers accept it.
    url.setHost(targetHost, QUrl::StrictMode);
    url.setPort(int(number));
    // QUrl lowercases the host, so "Printer.local." must read back as "printer.local."; the URL
    // may hold only scheme, host and port.
    if (!url.isValid() || url.host() != targetHost.toLower() || url.port() != int(number)
        || !url.path().isEmpty() || url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty())
        return {};
    return url;
}
