#pragma once

#include <QString>
#include <QUrl>

// The address Launch opens for a resolved service: scheme, target host, ":" and port, and
// nothing else. The host comes from the network, so the URL is built with QUrl and accepted
// only when the host is a DNS host name and the port a number from 0 to 65535; anything else
// gives an invalid QUrl and nothing is opened. With both fields still empty the URL is the
// scheme followed by ":".
QUrl LaunchUrl(const QString &scheme, const QString &targetHost, const QString &port);

bool IsDnsHostName(const QString &host);
