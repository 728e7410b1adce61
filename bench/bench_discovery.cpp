// N simulated devices answer one discovery sweep within a few tens of milliseconds. Prints how
// many rows and serials arrived, how many replies the kernel or the program lost, the time from
// the first reply to the last serial shown, and the peak resident memory.
#include "../tests/FakeDnsSd.h"
#include "MainForm.h"
#include "UiServices.h"
#include "bench_common.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>

namespace {

// Reads the host-wide UDP RcvbufErrors counter from /proc/net/snmp, where a line of column names
// is followed by a line of values; returns -1 if it is not found.
long UdpReceiveErrors()
{
    QFile snmp(QStringLiteral("/proc/net/snmp"));
    if (!snmp.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = snmp.readAll().split('\n');
    // The bound i + 1 makes sure the values line after the names line exists.
    for (int i = 0; i + 1 < lines.size(); ++i) {
        if (!lines[i].startsWith("Udp: InDatagrams"))
            continue;
        const QList<QByteArray> names = lines[i].split(' ');
        const QList<QByteArray> values = lines[i + 1].split(' ');
        // Names and values are matched by position in their two lines.
        for (int k = 0; k < names.size() && k < values.size(); ++k)
            if (names[k] == "RcvbufErrors")
                return values[k].toLong();
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int devices = argc > 1 ? atoi(argv[1]) : 1000;
    RecordingUi ui;
    FakeDnsSd dnssd;
    TBrowseForm form(ui, dnssd);

    QElapsedTimer clock;
    qint64 firstReply = -1, lastSerial = -1;
    int serials = 0;
    QAbstractItemModel *rows = form.ListView1->model();
    // Stamps the time of the first row added, taken as the first reply.
    QObject::connect(rows, &QAbstractItemModel::rowsInserted, [&] {
        if (firstReply < 0)
            firstReply = clock.nsecsElapsed();
    });
    QObject::connect(rows, &QAbstractItemModel::dataChanged, [&](const QModelIndex &from, const QModelIndex &) {
        // A serial counts once column 1 gets non-empty text; the time is stamped when the count
        // reaches the number of devices.
        if (from.column() == 1 && !from.data().toString().isEmpty() && ++serials == devices)
            lastSerial = clock.nsecsElapsed();
    });
    // The counter covers the whole host, so the benchmark reports the difference between readings
    // taken before and after the run.
    const long dropsBefore = UdpReceiveErrors();
    clock.start();
    form.PageControl->setCurrentIndex(1);   // the sweep
    form.DiscoTimer.stop();                 // one sweep only
    form.HttpTimer.stop();

    QTimer deadline;
    deadline.setSingleShot(true);
    // Ends the run after 20 s even if some serials never arrive.
    QObject::connect(&deadline, &QTimer::timeout, &app, &QApplication::quit);
    deadline.start(20000);
    QTimer check;
    // Polls every 50 ms and leaves the event loop once the last serial has been stamped.
    QObject::connect(&check, &QTimer::timeout, [&] {
        if (lastSerial >= 0)
            app.quit();
    });
    check.start(50);
    app.exec();

    const int found = form.ListView1->topLevelItemCount();
    std::printf("devices %d: rows %d, serials %d, replies lost %d, kernel drops %ld\n", devices, found, serials,
                devices - found, UdpReceiveErrors() - dropsBefore);
    if (lastSerial >= 0)
        std::printf("devices %d: first reply to last serial %.1f ms\n", devices, (lastSerial - firstReply) / 1e6);
    else
        std::printf("devices %d: not every serial arrived within 20 s\n", devices);
    std::printf("devices %d: receive buffer %d bytes, peak RSS %.1f MiB\n", devices, form.UDPServer.ReceiveBufferSize(),
                PeakRssKiB() / 1024.0);
    return 0;
}
