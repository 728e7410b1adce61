/*
 * Drives the legacy discovery page of the browse form against simulated devices that run as a
 * separate process and write the UDP datagrams and HTTP requests they receive into a record file.
 * All test slots share one form, one recording UI and one fake DNS-SD daemon, and they run in the
 * order written. Each slot therefore starts from the list, log and timers that the previous slot
 * left behind. The helpers read back the form's tree and log widgets and filter the record file,
 * so each check compares what the form shows with what the devices received.
 */
#include "FakeDnsSd.h"
#include "LabSupport.h"
#include "MainForm.h"
#include "UiServices.h"

#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

namespace {

// Flattens the top-level rows of the four-column tree into lists of column texts, so a whole table
// compares in one QCOMPARE. Child items are not read.
QList<QStringList> Rows(const QTreeWidget *view)
{
    QList<QStringList> rows;
    for (int i = 0; i < view->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = view->topLevelItem(i);
        rows.append({item->text(0), item->text(1), item->text(2), item->text(3)});
    }
    return rows;
}

// Strips each log line up to and including the first "]: ", leaving only the datagram text. A line
// without that marker gives indexOf -1, so mid(2) drops only its first two characters.
QStringList LogTexts(const QListWidget *log)
{
    QStringList texts;
    for (int i = 0; i < log->count(); ++i) {
        const QString line = log->item(i)->text();
        texts.append(line.mid(line.indexOf("]: ") + 3));
    }
    return texts;
}

} // namespace

class tst_LegacyLab : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    // Path of the file the device process writes to. It is set in initTestCase and read afresh on
    // each helper call, so a check sees the traffic recorded so far.
    QString record;
    RecordingUi ui;
    FakeDnsSd dnssd;
    // Declared after ui and dnssd, so on destruction the form goes before the two objects it was
    // built on. cleanupTestCase also releases it explicitly.
    std::unique_ptr<TBrowseForm> form;
    // The simulated devices, started once in initTestCase and shared by all slots.
    Lab::DeviceProcess devices;

    // What the devices received from the program: "UID:" sweeps and "SER:" requests.
    QStringList Received(const QString &payloadHex)
    {
        QStringList hits;
        for (const QString &line : Lab::ReadLines(record))
            if (line.startsWith("udp ") && line.endsWith(" " + payloadHex) && line.contains(" from 10.77.0.1:31780 "))
                hits.append(line.section(' ', 1, 1));
        return hits;
    }
    QStringList Probed()
    {
        QStringList hits;
        // Each http line counts as one probe, and its second field is the address probed. Repeats
        // are kept, so the counts show when a device is probed again.
        for (const QString &line : Lab::ReadLines(record))
            if (line.startsWith("http "))
                hits.append(line.section(' ', 1, 1));
        return hits;
    }

private Q_SLOTS:
    void initTestCase()
    {
        LAB_REQUIRED();
        QVERIFY(dir.isValid());
        record = dir.filePath("record");
        const QStringList addrs = Lab::DeviceAddresses();
        // Three devices answer, and only the first and third addresses get a web server. That is
        // why only VNT-1 and VNT-3 later show Y in the Webserver column.
        QVERIFY(devices.Start({"udp", "--count", "3", "--http", addrs[0] + "," + addrs[2], "--record", record}));
        form = std::make_unique<TBrowseForm>(ui, dnssd);
        form->EnableFactoryMode();
    }
    void cleanupTestCase()
    {
        form.reset();
    }

    void discoveryAndProbe()
    {
        QCOMPARE(form->ListView1->topLevelItemCount(), 0);
        form->PageControl->setCurrentIndex(1);   // shows "Legacy Discovery": the first sweep
        // Showing the page starts both timers: the sweep timer at its one-second starting
        // interval, and the web server probe timer.
        QVERIFY(form->DiscoTimer.isActive());
        QCOMPARE(form->DiscoTimer.interval(), 1000);
        QVERIFY(form->HttpTimer.isActive());
        // QTRY_ waits for the replies. Each UID reply adds a row, the SER replies fill column 1,
        // and the probe fills column 3 only for the two devices with a web server.
        QTRY_COMPARE(Rows(form->ListView1),
                     (QList<QStringList>{{"VNT-1", "SN1", "10.77.1.1", "Y"},
                                         {"VNT-2", "SN2", "10.77.1.2", ""},
                                         {"VNT-3", "SN3", "10.77.1.3", "Y"}}));
        // The first payload went once, and only to the broadcast address. The second went to each
        // device on its own, one per row.
        QCOMPARE(Received("5549443A"), QStringList{"10.77.255.255"});
        QCOMPARE(Received("5345523A"), (QStringList{"10.77.1.1", "10.77.1.2", "10.77.1.3"}));
        QCOMPARE(Probed(), (QStringList{"10.77.1.1", "10.77.1.3"}));
        // Our own broadcast came back to us and was dropped: only the devices' replies are logged.
        QCOMPARE(LogTexts(form->UDPReceive), (QStringList{"UID:VNT-1", "UID:VNT-2", "UID:VNT-3", "SER:SN1", "SER:SN2", "SER:SN3"}));

        // The repeat sweep one second later: the same replies add no row and ask no serial again.
        QTRY_COMPARE_WITH_TIMEOUT(Received("5549443A").size(), 2, 3000);
        // Three more UID replies make 6 + 3 = 9 log lines, yet the row count stays at 3.
        QTRY_COMPARE(form->UDPReceive->count(), 9);
        QCOMPARE(form->ListView1->topLevelItemCount(), 3);
        QCOMPARE(Received("5345523A").size(), 3);
        QCOMPARE(Probed().size(), 2);
        // After the second sweep the interval has doubled from 1000 to 2000 ms.
        QCOMPARE(form->DiscoTimer.interval(), 2000);

        // Leaving the page and coming back starts nothing.
        form->PageControl->setCurrentIndex(0);
        form->PageControl->setCurrentIndex(1);
        QTest::qWait(100);
        QCOMPARE(Received("5549443A").size(), 2);

        // Launch is offered for a device with a web server, and opens it.
        form->ListView1->setCurrentItem(form->ListView1->topLevelItem(0));
        // Only a click reacts to the selection. ListView1Click shows Button1 for the first row,
        // whose Webserver column is Y.
        form->ListView1Click();
        QVERIFY(form->Button1->isVisibleTo(form.get()));
        // Button1Click opens the chosen device's address, and the recording UI lists it in Opened.
        form->Button1Click();
        QCOMPARE(ui.Opened, QStringList{"http://10.77.1.1"});
        form->ListView1->setCurrentItem(form->ListView1->topLevelItem(1));
        QVERIFY(form->Button1->isVisibleTo(form.get()));   // keyboard moves change nothing
        form->ListView1Click();
        QVERIFY(!form->Button1->isVisibleTo(form.get()));
    }

    void sweepScheduleAndRefresh()
    {
        // The remaining sweeps, run by hand instead of waiting 15 seconds.
        const int before = int(Received("5549443A").size());
        QList<int> intervals;
        // Each manual call runs one sweep and sets the next interval. The loop ends once the timer
        // is no longer active after the last sweep.
        while (form->DiscoTimer.isActive()) {
            form->DiscoTimerTimer();
            intervals.append(form->DiscoTimer.interval());
        }
        // The checks fit a doubling: 1000, 2000, 4000 and 8000 ms add up to the 15 seconds
        // skipped, and the last interval set is 16000.
        QCOMPARE(intervals.last(), 16000);
        // Two sweeps ran in discoveryAndProbe, so before is 2 and the loop must run three more
        // times.
        QCOMPARE(before + intervals.size(), 5);   // five sweeps in all
        QTRY_COMPARE(Received("5549443A").size(), 5);

        const int logLines = form->UDPReceive->count();
        // BitBtn1Click is the refresh. It clears the rows and restarts sweeping at the one-second
        // interval, while the log widget keeps its lines.
        form->BitBtn1Click();
        QCOMPARE(form->ListView1->topLevelItemCount(), 0);
        QVERIFY(form->DiscoTimer.isActive());
        QCOMPARE(form->DiscoTimer.interval(), 1000);
        QTRY_COMPARE(Received("5549443A").size(), 6);
        QTRY_COMPARE(form->ListView1->topLevelItemCount(), 3);
        QVERIFY(form->UDPReceive->count() > logLines);   // the log stays and grows
        QTRY_COMPARE(Received("5345523A").size(), 6);
        // The probe count goes from 2 to 4: the cleared list no longer knows which devices were
        // probed, so both web servers are asked again.
        QTRY_COMPARE(Probed().size(), 4);   // the new list is probed anew
        QTRY_COMPARE(form->ListView1->topLevelItem(2)->text(3), QString("Y"));
        form->DiscoTimer.stop();
    }

    void probeUnderWayAtRefreshMarksNoNewRow()
    {
        // A device nobody answers for: its probe stays under way for seconds.
        form->BitBtn1Click();
        // Both timers are stopped so that only the calls below run sweeps or probes.
        form->DiscoTimer.stop();
        form->HttpTimer.stop();
        // Feeds a UID reply straight into the read handler from an address no simulated device
        // uses. This gives one product whose probe gets no HTTP answer.
        form->UDPServer1UDPRead("UID:GHOST", QHostAddress("10.77.9.9"));
        QCOMPARE(form->Products.size(), size_t(1));
        // One probe timer tick starts the probe for that product, and HttpProbeBusy stays set
        // while the probe waits.
        form->HttpTimerTimer();
        QVERIFY(form->HttpProbeBusy);

        // Refreshes while the probe is still busy. The sweep that follows brings back the three
        // real devices.
        form->BitBtn1Click();
        form->DiscoTimer.stop();
        form->HttpTimer.stop();
        QTRY_COMPARE(form->ListView1->topLevelItemCount(), 3);
        // Its answer, should it come now, belongs to the old list.
        form->WSocketHttpSessionConnected(0);
        for (int row = 0; row < 3; ++row)
            QCOMPARE(form->ListView1->topLevelItem(row)->text(3), QString());
        QVERIFY(!form->Products[0].WebServer);
        // The stale probe has to end on its own before probing can resume. The wait allows up to
        // 15 seconds for that.
        QTRY_VERIFY_WITH_TIMEOUT(!form->HttpProbeBusy, 15000);

        // With the probe free again, restarting the timer probes the new list, and only the two
        // devices with a web server get Y.
        form->HttpTimer.start();
        QTRY_COMPARE(form->ListView1->topLevelItem(2)->text(3), QString("Y"));
        QCOMPARE(form->ListView1->topLevelItem(0)->text(3), QString("Y"));
        QCOMPARE(form->ListView1->topLevelItem(1)->text(3), QString());
    }

    void repliesAsTheyCome_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("datagram");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QStringList>("row");   // empty: no row added
        // The rows run in order against the same form, and each adds at most one row. The name is
        // taken up to the first comma, and a colon after the prefix stays in the name.
        QTest::newRow("extra fields") << "10.77.1.5" << "UID:ABC,more" << "UID:ABC,more" << QStringList{"ABC", "", "10.77.1.5", ""};
        QTest::newRow("colon in the name") << "10.77.1.6" << "UID:A:B" << "UID:A:B" << QStringList{"A:B", "", "10.77.1.6", ""};
        // These rows lack an exact upper-case UID followed by a colon, or carry no name. They are
        // logged but add no row.
        QTest::newRow("lower case") << "10.77.1.7" << "uid:X" << "uid:X" << QStringList{};
        QTest::newRow("blank instead of colon") << "10.77.1.7" << "UID X" << "UID X" << QStringList{};
        QTest::newRow("bare UID") << "10.77.1.7" << "UID:" << "UID:" << QStringList{};
        // The backslash escapes go to the device tool as plain text. The expected result shows the
        // trailing line break gone from both the logged text and the name.
        QTest::newRow("CRLF") << "10.77.1.8" << "UID:CR\\r\\n" << "UID:CR" << QStringList{"CR", "", "10.77.1.8", ""};
        // Here the expected log keeps a real CR LF at its end, unlike the CRLF row.
        QTest::newRow("two lines") << "10.77.1.7" << "a\\r\\nb\\r\\n" << "ab\r\n" << QStringList{};
    }
    void repliesAsTheyCome()
    {
        QFETCH(QString, from);
        QFETCH(QString, datagram);
        QFETCH(QString, logged);
        QFETCH(QStringList, row);
        const int rows = form->ListView1->topLevelItemCount();
        const int lines = form->UDPReceive->count();
        // Sends one datagram from the given device address to the host running the form.
        QVERIFY(Lab::DevSimRun({"send", "--from", from, "--to", Lab::HostAddress(), datagram}));
        QTRY_COMPARE(form->UDPReceive->count(), lines + 1);
        QCOMPARE(LogTexts(form->UDPReceive).last(), logged);
        // The raw log line, before LogTexts strips it, starts with the bracketed prefix.
        QVERIFY(form->UDPReceive->item(form->UDPReceive->count() - 1)->text().startsWith('['));
        // A short pause lets any row that would be added appear before the count is checked.
        QTest::qWait(20);
        if (row.isEmpty()) {
            QCOMPARE(form->ListView1->topLevelItemCount(), rows);
        } else {
            QCOMPARE(form->ListView1->topLevelItemCount(), rows + 1);
            QCOMPARE(Rows(form->ListView1).last(), row);
        }
    }

    void emptySerialEmptiesTheSerial()
    {
        // Relies on the rows left by the refresh in sweepScheduleAndRefresh, with VNT-1 first.
        QCOMPARE(form->ListView1->topLevelItem(0)->text(1), QString("SN1"));
        // An empty SER reply from the first device overwrites its serial with nothing, both in the
        // row and in Products[0].
        QVERIFY(Lab::DevSimRun({"send", "--from", "10.77.1.1", "--to", Lab::HostAddress(), "SER:"}));
        QTRY_COMPARE(form->ListView1->topLevelItem(0)->text(1), QString());
        QCOMPARE(form->Products[0].SerialNo, QByteArray());
    }

    void oversizeAndEmptyDatagramsAreDropped()
    {
        const int lines = form->UDPReceive->count();
        // Three datagrams in one run. The 8193-byte one and the empty one are dropped, so only the
        // third adds a log line.
        QVERIFY(Lab::DevSimRun({"send", "--from", "10.77.1.7", "--to", Lab::HostAddress(), QString(8193, 'x'), "", "after"}));
        QTRY_COMPARE(form->UDPReceive->count(), lines + 1);
        QCOMPARE(LogTexts(form->UDPReceive).last(), QString("after"));
        // 8192 bytes is still accepted and logged in full.
        QVERIFY(Lab::DevSimRun({"send", "--from", "10.77.1.7", "--to", Lab::HostAddress(), QString(8192, 'y')}));
        QTRY_COMPARE(form->UDPReceive->count(), lines + 2);
        QCOMPARE(LogTexts(form->UDPReceive).last().size(), 8192);
    }

    void logKeepsTheLast500()
    {
        QStringList burst;
        // i runs from 0 to 500, so the burst holds 501 lines.
        for (int i = 0; i <= 500; ++i)
            burst.append(QString("L%1").arg(i));
        QVERIFY(Lab::DevSimRun(QStringList{"send", "--from", "10.77.1.7", "--to", Lab::HostAddress()} + burst));
        QTRY_COMPARE(LogTexts(form->UDPReceive).last(), QString("L500"));
        // 501 new lines exceed the 500 kept, so every older line and L0 are gone, and L1 comes
        // first.
        QCOMPARE(form->UDPReceive->count(), 500);
        QCOMPARE(LogTexts(form->UDPReceive).first(), QString("L1"));
    }
};

QTEST_MAIN(tst_LegacyLab)
#include "tst_legacy_lab.moc"
