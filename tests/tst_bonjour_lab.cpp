/*
 * Runs end to end against a running Avahi daemon in a test lab, which LAB_REQUIRED demands first.
 * initTestCase publishes two host addresses and three services through avahi-publish child
 * processes held by Published. They stay up for the whole run because records owns them. The tests
 * then check, in this order, that DnsSd::AvahiService answers like a DNS-SD daemon, that
 * TBrowseForm browses, resolves and launches against those records, and that the form copes with
 * the daemon stopping and starting. The order matters: browseResolveLaunch withdraws the subtyped
 * service, so later tests no longer see it.
 */
#include "AvahiDnsSd.h"
#include "LabSupport.h"
#include "MainForm.h"
#include "UiServices.h"

#include <QHostAddress>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <arpa/inet.h>

#include <memory>

namespace {

// A record published through the lab's daemon for as long as the object lives.
class Published
{
public:
    // Stdout and stderr are merged so that WaitEstablished sees the confirmation whichever stream
    // it is printed on.
    explicit Published(const QStringList &arguments)
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start("avahi-publish", arguments);
    }
    ~Published() { Withdraw(); }
    // Polls the process output up to 500 times with 20 ms waits, about ten seconds, and gives up
    // early if avahi-publish exits. Output read so far is kept in m_output, so a later call picks
    // up where this one stopped.
    bool WaitEstablished()
    {
        for (int i = 0; i < 500; ++i) {
            if (m_output.contains("Established"))
                return true;
            m_process.waitForReadyRead(20);
            m_output += m_process.readAll();
            if (m_process.state() == QProcess::NotRunning)
                return false;
        }
        return false;
    }
    // Ending the process withdraws its record. It does nothing once the process has stopped, so an
    // explicit Withdraw followed by the destructor ends the process only once.
    void Withdraw()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            m_process.waitForFinished(3000);
        }
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

} // namespace

class tst_BonjourLab : public QObject
{
    Q_OBJECT
    std::vector<std::unique_ptr<Published>> records;
    // The subtyped service, kept so that browseResolveLaunch can withdraw it in the middle of the
    // test.
    Published *vantrel = nullptr;

    // A record that fails to come up only produces a warning; the assertions that expect it fail
    // later instead.
    Published *Publish(const QStringList &arguments)
    {
        records.push_back(std::make_unique<Published>(arguments));
        if (!records.back()->WaitEstablished())
            qWarning() << "could not publish" << arguments;
        return records.back().get();
    }

private Q_SLOTS:
    void initTestCase()
    {
        LAB_REQUIRED();
        Publish({"-a", "-R", "dev1.local", "10.77.1.1"});
        Publish({"-a", "-R", "dev2.local", "10.77.1.2"});
        // Only this service carries the subtype, so a browse with the subtype finds it alone.
        vantrel = Publish({"-s", "-H", "dev1.local", "--subtype=_vantrel._sub._http._tcp", "Vantrel Device", "_http._tcp", "8080"});
        Publish({"-s", "-H", "dev2.local", "Plain Web", "_http._tcp", "80"});
        Publish({"-s", "-H", "dev2.local", "Shell", "_ssh._tcp", "22"});
    }

    void layerSpeaksLikeADnsSdDaemon()
    {
        DnsSd::AvahiService dnssd;
        quint32 version = 0;
        QCOMPARE(dnssd.GetDaemonVersion(version), int(DnsSd::NoError));
        QVERIFY(version > 0);

        // Replies are read in batches, as from a daemon's socket: MoreComing on all but the last.
        struct Reply {
            quint32 flags;
            QByteArray name, type, domain;
        };
        QList<QList<Reply>> batches;
        DnsSd::OperationRef domains;
        DnsSd::OperationRef browse;
        // Builds the ready callback for an operation: it opens a new batch and then calls
        // ProcessResult, which delivers that batch's results, so batches.last() exists whenever a
        // result callback runs. ref is captured by reference because the operation is filled in
        // only by the call the callback is passed to.
        auto reader = [&batches](DnsSd::OperationRef &ref) {
            return [&batches, &ref] {
                batches.append(QList<Reply>());
                QCOMPARE(ref->ProcessResult(), int(DnsSd::NoError));
            };
        };
        QCOMPARE(dnssd.EnumerateDomains(domains, DnsSd::BrowseDomains,
                                        [&](quint32 flags, quint32, int error, const QByteArray &domain) {
                                            QCOMPARE(error, 0);
                                            batches.last().append({flags, domain, {}, {}});
                                        },
                                        reader(domains)),
                 int(DnsSd::NoError));
        QTRY_VERIFY(!batches.isEmpty() && !batches.first().isEmpty());
        QCOMPARE(batches.first().first().name, QByteArray("local."));
        // Exactly Add, with no MoreComing flag on this result.
        QCOMPARE(batches.first().first().flags, quint32(DnsSd::Add));
        domains.reset();

        batches.clear();
        QCOMPARE(dnssd.Browse(browse, "_http._tcp.", "local.",
                              [&](quint32 flags, quint32, int error, const QByteArray &name, const QByteArray &type,
                                  const QByteArray &domain) {
                                  QCOMPARE(error, 0);
                                  batches.last().append({flags, name, type, domain});
                              },
                              reader(browse)),
                 int(DnsSd::NoError));
        auto names = [&batches] {
            QStringList all;
            for (const auto &batch : batches)
                for (const Reply &r : batch)
                    all.append(QString::fromUtf8(r.name));
            all.sort();
            return all;
        };
        // Sorted because the two services may arrive in either order and in any batches.
        QTRY_COMPARE(names(), (QStringList{"Plain Web", "Vantrel Device"}));
        for (const auto &batch : batches) {
            for (int i = 0; i < batch.size(); ++i) {
                // In a batch of three, the flags run Add|MoreComing, Add|MoreComing, Add.
                QCOMPARE(batch[i].flags, quint32(DnsSd::Add) | (i + 1 < batch.size() ? quint32(DnsSd::MoreComing) : 0u));
                QCOMPARE(batch[i].type, QByteArray("_http._tcp."));
                QCOMPARE(batch[i].domain, QByteArray("local."));
            }
        }

        DnsSd::OperationRef resolve;
        QByteArray host;
        quint16 port = 0;
        dnssd.Resolve(resolve, "Plain Web", "_http._tcp.", "local.",
                      [&](quint32, quint32, int error, const QByteArray &, const QByteArray &target, quint16 networkPort) {
                          QCOMPARE(error, 0);
                          host = target;
                          port = networkPort;
                      },
                      [&] { resolve->ProcessResult(); });
        QTRY_COMPARE(host, QByteArray("dev2.local."));
        // The port arrives in network byte order, as in the DNS-SD API.
        QCOMPARE(ntohs(port), quint16(80));

        DnsSd::OperationRef address;
        QString dotted;
        dnssd.GetAddrInfo(address, host,
                          [&](quint32, quint32, int error, const QByteArray &, const sockaddr *sa, quint32) {
                              QCOMPARE(error, 0);
                              // QHostAddress takes the address family from the sockaddr; the
                              // address record published for dev2.local is 10.77.1.2.
                              dotted = QHostAddress(sa).toString();
                          },
                          [&] { address->ProcessResult(); });
        QTRY_COMPARE(dotted, QString("10.77.1.2"));

        // A released operation says nothing more.
        int late = 0;
        dnssd.Resolve(resolve, "Plain Web", "_http._tcp.", "local.",
                      [&](quint32, quint32, int, const QByteArray &, const QByteArray &, quint16) { ++late; },
                      [&] { ++late; });
        // Released before the event loop runs, so neither the ready callback nor the result
        // callback may ever be called.
        resolve.reset();
        QTest::qWait(500);
        QCOMPARE(late, 0);
    }

    void browseResolveLaunch()
    {
        RecordingUi ui;
        DnsSd::AvahiService dnssd;
        TBrowseForm form(ui, dnssd);
        // Factory mode lists the full catalogue. The default entry, web servers with the subtype,
        // is browsed without any click, and no UI event is raised.
        form.EnableFactoryMode();
        QVERIFY(ui.Events.isEmpty());

        QTRY_COMPARE(Entries(form.DomainListBox), QStringList{"local."});
        QCOMPARE(form.DomainListBox->currentRow(), 0);
        QVERIFY(form.LaunchButton->isVisibleTo(&form));
        // Seen over IPv4 and IPv6, listed once.
        QTRY_COMPARE(Entries(form.ChooserListBox), QStringList{"Vantrel Device"});
        QTest::qWait(500);
        QCOMPARE(Entries(form.ChooserListBox), QStringList{"Vantrel Device"});

        form.ChooserListBox->setCurrentRow(0);
        form.ChooserListBoxClick();
        // Clicking resolves the instance: target, port and dev1.local's address fill the edits,
        // and the UDP and TCP fields take the same address and port.
        QTRY_COMPARE(form.IPv4Edit->text(), QString("10.77.1.1"));
        QCOMPARE(form.TargetEdit->text(), QString("dev1.local."));
        QCOMPARE(form.PortEdit->text(), QString("8080"));
        QCOMPARE(form.UDPHost->text(), QString("10.77.1.1"));
        QCOMPARE(form.TCPServer->text(), QString("10.77.1.1"));
        QCOMPARE(form.TCPPort->text(), QString("8080"));
        form.LaunchButtonClick();
        // RecordingUi records the URL instead of opening it; the URL is built from scheme, target
        // and port.
        QCOMPARE(ui.Opened, QStringList{"http://dev1.local.:8080"});

        // Every web server, with or without the subtype.
        form.ServiceListBox->setCurrentRow(9);
        form.ServiceListBoxClick();
        QTRY_COMPARE(Entries(form.ChooserListBox), (QStringList{"Plain Web", "Vantrel Device"}));
        QVERIFY(form.LaunchButton->isVisibleTo(&form));

        // Row 6 is SSH, which is not launchable, so the launch button hides at once.
        form.ServiceListBox->setCurrentRow(6);
        form.ServiceListBoxClick();
        QVERIFY(!form.LaunchButton->isVisibleTo(&form));
        QTRY_COMPARE(Entries(form.ChooserListBox), QStringList{"Shell"});
        form.ChooserListBox->setCurrentRow(0);
        form.ChooserListBoxClick();
        QTRY_COMPARE(form.PortEdit->text(), QString("22"));
        QTRY_COMPARE(form.IPv4Edit->text(), QString("10.77.1.2"));

        // The chosen instance goes away: its entry and the fields empty.
        form.ServiceListBox->setCurrentRow(8);
        form.ServiceListBoxClick();
        QTRY_COMPARE(Entries(form.ChooserListBox), QStringList{"Vantrel Device"});
        form.ChooserListBox->setCurrentRow(0);
        form.ChooserListBoxClick();
        QTRY_COMPARE(form.IPv4Edit->text(), QString("10.77.1.1"));
        // Ending avahi-publish removes the service, and the form drops the entry and clears the
        // resolved fields.
        vantrel->Withdraw();
        QTRY_COMPARE(form.ChooserListBox->count(), 0);
        QCOMPARE(form.TargetEdit->text(), QString());
        QCOMPARE(form.PortEdit->text(), QString());
        QCOMPARE(form.IPv4Edit->text(), QString());
    }

    void daemonGoesAwayAndComesBack()
    {
        RecordingUi ui;
        DnsSd::AvahiService dnssd;
        TBrowseForm form(ui, dnssd);
        // In normal mode row 1 is plain web servers. Only Plain Web is listed because
        // browseResolveLaunch withdrew the other HTTP service.
        form.ServiceListBox->setCurrentRow(1);
        QTRY_COMPARE(Entries(form.DomainListBox), QStringList{"local."});
        form.ServiceListBoxClick();
        QTRY_COMPARE(Entries(form.ChooserListBox), QStringList{"Plain Web"});
        QVERIFY(form.BrowseActive);

        // Stopping the daemon makes the form end its browse and drop DomainRef, but it keeps both
        // lists and raises no UI event.
        QVERIFY(Lab::RunVerb("avahi-stop"));
        QTRY_VERIFY(!form.BrowseActive);
        QVERIFY(!form.DomainRef);
        QCOMPARE(Entries(form.ChooserListBox), QStringList{"Plain Web"});
        QCOMPARE(Entries(form.DomainListBox), QStringList{"local."});
        QVERIFY(ui.Events.isEmpty());

        // Nothing restarts by itself; the next choice browses again once the daemon is back.
        QVERIFY(Lab::RunVerb("avahi-start"));
        QTRY_VERIFY_WITH_TIMEOUT(dnssd.IsRunning(), 10000);
        QVERIFY(!form.BrowseActive);
        Published again({"-s", "Again", "_http._tcp", "81"});
        QVERIFY(again.WaitEstablished());
        // The click alone starts the new browse: BrowseActive is set before the event loop runs.
        form.ServiceListBoxClick();
        QVERIFY(form.BrowseActive);
        QTRY_VERIFY(Entries(form.ChooserListBox).contains("Again"));
    }
};

QTEST_MAIN(tst_BonjourLab)
#include "tst_bonjour_lab.moc"
