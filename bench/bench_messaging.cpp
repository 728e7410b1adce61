// A device floods the messaging session with frames as fast as TCP allows. Prints the frames and
// reads handled per second, the longest stall of the event loop (the largest gap between ticks
// of a 10 ms timer), the resident memory before and after, and what the list shows at the end.
#include "../tests/FakeDnsSd.h"
#include "MainForm.h"
#include "RxMessageModel.h"
#include "UiServices.h"
#include "bench_common.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const long frames = argc > 1 ? atol(argv[1]) : 50000;
    RecordingUi ui;
    FakeDnsSd dnssd;
    TBrowseForm form(ui, dnssd);
    form.EnableFactoryMode();
    form.show();

    QProcess device;
    device.start(qEnvironmentVariable("LAB_SH"), {QStringLiteral("dev"), qEnvironmentVariable("DEVSIM"), QStringLiteral("frames"),
                                                   QStringLiteral("--listen"), QStringLiteral("10.77.1.1:5000")});
    device.waitForReadyRead(5000);
    device.readAll();

    form.TCPServer->setText(QStringLiteral("10.77.1.1"));
    form.TCPPort->setText(QStringLiteral("5000"));
    form.TCPConnectBtn->click();
    QElapsedTimer wait;
    wait.start();
    while (form.WSocketTag != 1 && wait.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (form.WSocketTag != 1) {
        std::printf("messaging: could not connect\n");
        return 1;
    }
    const long rssBefore = RssKiB();

    long messages = 0;
    qint64 lastMessage = 0;
    QElapsedTimer clock;
    QObject::connect(form.RxMessages, &QAbstractItemModel::rowsInserted, [&] {
        ++messages;
        lastMessage = clock.nsecsElapsed();
    });
    qint64 lastTick = 0, longestGap = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        longestGap = std::max(longestGap, now - lastTick);
        lastTick = now;
    });
    bool flooded = false;
    QObject::connect(&device, &QProcess::readyReadStandardOutput, [&] {
        if (device.readAllStandardOutput().contains("flooded"))
            flooded = true;
    });

    clock.start();
    ticker.start(10);
    device.write(QStringLiteral("flood %1 16\n").arg(frames).toLatin1());
    // Done once the device has written everything and the program has been quiet for 300 ms.
    QTimer done;
    QObject::connect(&done, &QTimer::timeout, [&] {
        if (flooded && clock.nsecsElapsed() - lastMessage > 300'000'000)
            app.quit();
        if (clock.elapsed() > 60000)
            app.quit();
    });
    done.start(50);
    app.exec();

    const double seconds = lastMessage / 1e9;
    std::printf("messaging: %ld frames (%ld bytes) in %.2f s: %.0f frames/s, %ld reads (messages) = %.0f/s\n", frames,
                frames * 22, seconds, frames / seconds, messages, messages / seconds);
    std::printf("messaging: longest event-loop stall %.1f ms (goal <= 100)\n", longestGap / 1e6);
    std::printf("messaging: RSS before %.1f MiB, after %.1f MiB, growth %.1f MiB (goal <= 10)\n", rssBefore / 1024.0,
                RssKiB() / 1024.0, (RssKiB() - rssBefore) / 1024.0);
    std::printf("messaging: list shows %d messages, last \"%s\"\n", form.RxMessages->rowCount(),
                qPrintable(form.RxMessages->index(form.RxMessages->rowCount() - 1).data().toString()));
    device.kill();
    device.waitForFinished();
    return 0;
}
