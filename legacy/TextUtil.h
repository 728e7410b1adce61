#pragma once

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <QTime>

// The time of day in the user's long time format: hours, minutes and seconds, without the
// time-zone name that Qt's long format adds.
QString LongTimeText(const QTime &time, const QLocale &locale = QLocale());

// Bytes from the network as display text: UTF-8 where they are valid UTF-8, Latin-1
// otherwise, so that every byte shows as something.
QString NetworkText(const QByteArray &bytes);
