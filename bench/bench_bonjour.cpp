// N DNS-SD instances published in the lab: the time from the start of the browse until all N
// are in the results list, beside avahi-browse on the same daemon. Each is run five times; the
// medians and their ratio are printed.
#include "AvahiDnsSd.h"
#include "MainForm.h"
#include "UiServices.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListWidget>
#include <QProcess>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

void Pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Milliseconds until avahi-browse has listed n distinct instances.
double AvahiBrowse(int n)
{
    QProcess browse;
    QElapsedTimer clock;
    clock.start();
    browse.start(QStringLiteral("avahi-browse"), {QStringLiteral("-p"), QStringLiteral("_http._tcp")});
    QSet<QByteArray> names;
    QByteArray pending;
    while (names.size() < n && clock.elapsed() < 30000) {
        browse.waitForReadyRead(1000);
        pending += browse.readAllStandardOutput();
        qsizetype nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QList<QByteArray> fields = pending.left(nl).split(';');
            pending.remove(0, nl + 1);
            if (fields.size() > 3 && fields[0] == "+")
                names.insert(fields[3]);
        }
    }
    const double ms = clock.nsecsElapsed() / 1e6;
    browse.kill();
    browse.waitForFinished();
    return names.size() == n ? ms : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const int n = argc > 1 ? atoi(argv[1]) : 200;
    RecordingUi ui;
    DnsSd::AvahiService dnssd;
    TBrowseForm form(ui, dnssd);
    QElapsedTimer wait;
    wait.start();
    while (form.DomainListBox->count() == 0 && wait.elapsed() < 10000)
        Pump(10);

    std::vector<double> ours, theirs;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer clock;
        form.ServiceListBox->setCurrentRow(1);   // "Web Servers (HTTP)"
        clock.start();
        form.ServiceListBoxClick();
        while (form.ChooserListBox->count() < n && clock.elapsed() < 30000) {
            QEventLoop loop;
            loop.processEvents(QEventLoop::WaitForMoreEvents);
        }
        ours.push_back(form.ChooserListBox->count() == n ? clock.nsecsElapsed() / 1e6 : -1);
        theirs.push_back(AvahiBrowse(n));
    }
    const double a = Median(ours), b = Median(theirs);
    std::printf("bonjour: %d instances listed in %.1f ms (median of 5); avahi-browse %.1f ms; ratio %.2f (goal <= 1.5)\n",
                n, a, b, b > 0 ? a / b : 0.0);
    return 0;
}
