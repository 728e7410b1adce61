/*
 * Reads this process's memory figures from /proc/self/status for the benchmarks.
 */
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// Peak and current resident set of this process, in KiB.
inline long StatusKiB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(qstrlen(field))).trimmed().split(' ').first().toLong();
    return -1;
}
inline long PeakRssKiB() { return StatusKiB("VmHWM:"); }
inline long RssKiB() { return StatusKiB("VmRSS:"); }
