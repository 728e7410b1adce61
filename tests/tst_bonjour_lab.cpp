#include "AvahiDnsSd.h"
#include "LabSupport.h"
#include "MainForm.h"
#include "UiServices.h"

#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace {

// A record published through the lab's daemon for as long as the object lives.
class Published
{
public:
    explicit Published(const QStringList &arguments)
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start("avahi-publish", arguments);
    }
    ~Published() { Withdraw(); }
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
    Published *vantrel = nullptr;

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
        vantrel = Publish({"-s", "-H", "dev1.local", "--subtype=_vantrel._sub._http._tcp", "Vantrel Device", "_http._tcp", "8080"});
        Publish({"-s", "-H", "dev2.local", "Plain Web", "_http._tcp", "80"});
        Publish({"-s", "-H", "dev2.local", "Shell", "_ssh._tcp", "22"});
    }

    void browseResolveLaunch()
    {
        RecordingUi ui;
        DnsSd::AvahiService dnssd;
        TBrowseForm form(ui, dnssd);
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
        QTRY_COMPARE(form.IPv4Edit->text(), QString("10.77.1.1"));
        QCOMPARE(form.TargetEdit->text(), QString("dev1.local."));
        QCOMPARE(form.PortEdit->text(), QString("8080"));
        QCOMPARE(form.UDPHost->text(), QString("10.77.1.1"));
        QCOMPARE(form.TCPServer->text(), QString("10.77.1.1"));
        QCOMPARE(form.TCPPort->text(), QString("8080"));
        form.LaunchButtonClick();
        QCOMPARE(ui.Opened, QStringList{"http://dev1.local.:8080"});

        // Every web server, with or without the subtype.
        form.ServiceListBox->setCurrentRow(9);
        form.ServiceListBoxClick();
        QTRY_COMPARE(Entries(form.ChooserListBox), (QStringList{"Plain Web", "Vantrel Device"}));
        QVERIFY(form.LaunchButton->isVisibleTo(&form));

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
        form.ServiceListBox->setCurrentRow(1);
        QTRY_COMPARE(Entries(form.DomainListBox), QStringList{"local."});
        form.ServiceListBoxClick();
        QTRY_COMPARE(Entries(form.ChooserListBox), QStringList{"Plain Web"});
        QVERIFY(form.BrowseActive);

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
        form.ServiceListBoxClick();
        QVERIFY(form.BrowseActive);
        QTRY_VERIFY(Entries(form.ChooserListBox).contains("Again"));
    }
};

QTEST_MAIN(tst_BonjourLab)
#include "tst_bonjour_lab.moc"
