/*
 * Checks the browse form's Bonjour and messaging pages against a fake DNS-SD daemon and a
 * recording UI. Make builds a fresh fake, UI and form for each slot, tearing down the old form
 * first because it was built on the other two. Replies are scripted by pushing callbacks onto a
 * fake operation's queue, which is found by the kind of call that started it. The form reads these
 * replies later, so checks wait with QTRY_ until the queue is empty or the widget shows the
 * result. The fake's Calls list is compared with the requests the form should make, and Live with
 * the operations it should keep open.
 */
#include "FakeDnsSd.h"
#include "LabSupport.h"
#include "MainForm.h"
#include "RxMessageModel.h"
#include "UiServices.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

// Returns the text of the first selected item, or an empty string when nothing is selected, so "no
// choice" compares equal to "".
QString Chosen(const QListWidget *list)
{
    const auto selected = list->selectedItems();
    return selected.isEmpty() ? QString() : selected.first()->text();
}

// Returns the tab titles still shown, in tab order, using isTabVisible so that hidden tabs are
// left out.
QStringList VisibleTabs(const QTabWidget *tabs)
{
    QStringList visible;
    for (int i = 0; i < tabs->count(); ++i)
        if (tabs->isTabVisible(i))
            visible.append(tabs->tabText(i));
    return visible;
}

// Makes the exact-text item current. A failing QVERIFY here returns only from this helper, so the
// caller goes on with the old choice.
void Choose(QListWidget *list, const QString &text)
{
    const auto items = list->findItems(text, Qt::MatchExactly);
    QVERIFY(!items.isEmpty());
    list->setCurrentItem(items.first());
}

} // namespace

class tst_MainForm : public QObject
{
    Q_OBJECT
private:
    // Held by pointer so that Make can replace all three objects for each slot.
    std::unique_ptr<RecordingUi> ui;
    std::unique_ptr<FakeDnsSd> dnssd;
    std::unique_ptr<TBrowseForm> form;

    void Make(int daemonError = DnsSd::NoError)
    {
        // The form goes first, because it was built on the current ui and dnssd, which are
        // replaced next.
        form.reset();
        ui = std::make_unique<RecordingUi>();
        dnssd = std::make_unique<FakeDnsSd>();
        // Set before the form exists, since construction already reports a daemon error, as
        // daemonCheck shows.
        dnssd->DaemonError = daemonError;
        form = std::make_unique<TBrowseForm>(*ui, *dnssd);
    }

    // The daemon names "local.", as at every start.
    void StartWithLocalDomain()
    {
        Make();
        FakeDnsSd::Op *domains = dnssd->Find("domains");
        QVERIFY(domains);
        // The callback ORs whatever flag bits the fake passes into the Add flag, and the form
        // should end up listing local.
        domains->Push([domains](quint32 more) { domains->OnDomain(DnsSd::Add | more, 0, 0, "local."); });
        QTRY_COMPARE(Entries(form->DomainListBox), QStringList{"local."});
    }

    FakeDnsSd::Op *Browse()
    {
        return dnssd->Find("browse");
    }

    void BrowseReply(quint32 flags, const QByteArray &name, int error = 0)
    {
        FakeDnsSd::Op *op = Browse();
        QVERIFY(op);
        // Browse replies come on interface 1 for the HTTP type in local. processEvents gives the
        // form a chance to read the queued reply before the next one is pushed.
        op->Push([op, flags, name, error](quint32) { op->OnBrowse(flags, 1, error, name, "_http._tcp.", "local."); });
        QCoreApplication::processEvents();
    }

private Q_SLOTS:
    void initTestCase()
    {
        LAB_REQUIRED();
    }
    // Each slot builds its own form, and cleanup drops it so that no form outlives its slot.
    void cleanup()
    {
        form.reset();
    }

    void windowModel()
    {
        Make();
        QCOMPARE(form->windowTitle(), QString("Vantrel Service Discovery"));
        // The window has a fixed size, with equal minimum and maximum, and only a close button.
        QCOMPARE(form->size(), QSize(450, 576));
        QCOMPARE(form->minimumSize(), form->maximumSize());
        QVERIFY(!(form->windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(form->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(form->windowFlags() & Qt::WindowCloseButtonHint);

        QTabWidget *pages = form->PageControl;
        QCOMPARE(pages->count(), 4);
        QStringList all;
        for (int i = 0; i < 4; ++i)
            all.append(pages->widget(i)->objectName() + '=' + pages->tabText(i));
        QCOMPARE(all, (QStringList{"TabSheet1=Bonjour", "TabSheet4=Legacy Discovery", "TabSheet2=Basic Messaging",
                                   "TabSheet3=Messaging"}));
        // The two messaging tabs exist but stay hidden until factory mode.
        QCOMPARE(VisibleTabs(pages), (QStringList{"Bonjour", "Legacy Discovery"}));
        QCOMPARE(pages->currentIndex(), 0);

        QCOMPARE(form->UDPPort->text(), QString("31780"));
        QVERIFY(form->UDPPort->isReadOnly());
        QVERIFY(!form->UDPPort->isEnabled());
        QVERIFY(!form->TCPSendBtn->isEnabled());
        QVERIFY(form->LaunchButton->isHidden());
        QVERIFY(form->Button1->isHidden());
        for (QCheckBox *box : {form->CheckBoxCopy, form->CheckBoxCopy2, form->CheckBoxCRLF})
            QVERIFY2(box->isChecked(), qPrintable(box->objectName()));
        for (QCheckBox *box : {form->CheckBox1, form->CheckBox2}) {
            QVERIFY(!box->isEnabled());
            QVERIFY(!box->isChecked());
        }
        QVERIFY(form->CheckBoxASCII->isEnabled());
        QVERIFY(!form->CheckBoxASCII->isChecked());
        QCOMPARE(form->Command->maxLength(), 4);
        QCOMPARE(form->Type->maxLength(), 2);
        for (QLineEdit *edit : {form->TargetEdit, form->IPv4Edit, form->PortEdit, form->Length, form->Checksum,
                                form->RxCommand, form->RxLength, form->RxType, form->RxChecksum})
            QVERIFY2(edit->isReadOnly(), qPrintable(edit->objectName()));
        QCOMPARE(form->Label8->text(), QString("Recieve:"));
        QCOMPARE(form->Label18->text(), QString("Receive:"));
        QCOMPARE(form->ListView1->headerItem()->text(0), QString("Product"));
        QCOMPARE(form->ListView1->headerItem()->text(1), QString("Serial No."));
        QCOMPARE(form->ListView1->headerItem()->text(2), QString("IP Address"));
        QCOMPARE(form->ListView1->headerItem()->text(3), QString("Webserver"));
        QStringList commands, types;
        for (int i = 0; i < 6; ++i) {
            commands.append(form->CmdComboBox->itemText(i));
            types.append(form->TypeComboBox->itemText(i));
        }
        QCOMPARE(commands, (QStringList{"DWN", "UID", "SER", "VER", "WSN", "TST"}));
        QCOMPARE(types, (QStringList{"SET", "GET", "REPLY", "ERR", "ACK", "LOOP"}));
        QCOMPARE(form->CmdComboBox->currentIndex(), -1);
        QCOMPARE(form->TypeComboBox->currentIndex(), -1);
        QVERIFY(!form->DiscoTimer.isActive());
        QCOMPARE(form->DiscoTimer.interval(), 1000);
        QVERIFY(!form->HttpTimer.isActive());
        QCOMPARE(form->HttpTimer.interval(), 100);
        // Outside factory mode only these two services are offered, with the first one chosen.
        QCOMPARE(Entries(form->ServiceListBox), (QStringList{"Vantrel Web Servers (HTTP)", "Web Servers (HTTP)"}));
        QCOMPARE(form->ServiceListBox->currentRow(), 0);

        // Screen readers announce each field by its label.
        const QList<std::pair<const char *, const char *>> buddies = {
            {"Label6", "ServiceListBox"}, {"Label5", "DomainListBox"}, {"Label4", "ChooserListBox"}, {"Label1", "TargetEdit"},
            {"Label3", "IPv4Edit"}, {"Label2", "PortEdit"}, {"Label7", "UDPHost"}, {"Label10", "UDPPort"},
            {"Label9", "UDPMessage"}, {"Label8", "UDPReceive"}, {"Label11", "TCPServer"}, {"Label12", "TCPPort"},
            {"Label13", "Command"}, {"Label14", "Length"}, {"Label15", "Type"}, {"Label16", "Checksum"},
            {"Label17", "Data"}, {"Label18", "TCPReceive"}, {"Label19", "RxCommand"}, {"Label21", "RxLength"},
            {"Label20", "RxType"}, {"Label22", "RxChecksum"}, {"Label23", "RxData"}};
        // Each listed label must name its field as buddy. The label name doubles as the failure
        // message.
        for (const auto &[label, control] : buddies) {
            auto *l = form->findChild<QLabel *>(label);
            QVERIFY2(l && l->buddy() && l->buddy()->objectName() == control, label);
        }
    }

    void nothingIsClipped()
    {
        Make();
        form->EnableFactoryMode();
        form->show();
        for (int page = 0; page < 4; ++page) {
            form->PageControl->setCurrentIndex(page);
            QVERIFY(QTest::qWaitForWindowExposed(form.get()));
            QWidget *sheet = form->PageControl->widget(page);
            const QList<QWidget *> children = sheet->findChildren<QWidget *>();
            for (QWidget *w : children) {
                // Unnamed or hidden children are skipped, and the rest must lie fully inside their
                // sheet.
                if (!w->isVisibleTo(sheet) || w->objectName().isEmpty())
                    continue;
                const QRect inSheet(w->mapTo(sheet, QPoint(0, 0)), w->size());
                QVERIFY2(sheet->rect().contains(inSheet), qPrintable(w->objectName()));
                // Labels and buttons must also be at least as wide as their size hint and as tall
                // as their minimum size hint, so their text is not cut.
                if (qobject_cast<QLabel *>(w) || qobject_cast<QAbstractButton *>(w))
                    QVERIFY2(w->width() >= w->sizeHint().width() && w->height() >= w->minimumSizeHint().height(),
                             qPrintable(w->objectName()));
            }
        }
    }

    void factoryMode()
    {
        Make();
        form->EnableFactoryMode();
        // A second call must change nothing: the service list stays at 17 entries, not twice that.
        form->EnableFactoryMode();
        QCOMPARE(VisibleTabs(form->PageControl), (QStringList{"Bonjour", "Legacy Discovery", "Basic Messaging", "Messaging"}));
        QCOMPARE(form->PageControl->currentIndex(), 0);
        QCOMPARE(form->ServiceListBox->count(), 17);
        // In the factory list the Vantrel HTTP entry stays chosen, at row 8.
        QCOMPARE(form->ServiceListBox->currentRow(), 8);
        QCOMPARE(Chosen(form->ServiceListBox), QString("Vantrel Web Servers (HTTP)"));
        QCOMPARE(form->ServiceTypes.size(), size_t(17));
    }

    void daemonCheck()
    {
        Make(DnsSd::ServiceNotRunning);
        // A daemon that is not running produces one message box and no call at all.
        QCOMPARE(ui->Events, QStringList{"messagebox: Error: Bonjour Service is not running!"});
        QVERIFY(dnssd->Calls.isEmpty());   // no enumeration
        Make();
        QVERIFY(ui->Events.isEmpty());
        // With a running daemon, domain enumeration is the only request made.
        QCOMPARE(dnssd->Calls, QStringList{"domains 64"});
    }

    void domainReplies_data()
    {
        QTest::addColumn<QList<int>>("flags");      // one reply each, for "a." "b." ...
        QTest::addColumn<QList<int>>("errors");
        QTest::addColumn<QStringList>("domains");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<int>("browses");
        // Each flags value is one domain reply, named a., b., ... in order. The expected domains,
        // choice and browse count follow the row names.
        QTest::newRow("2 adds and chooses") << QList<int>{2} << QList<int>{0} << QStringList{"a."} << "a." << 1;
        QTest::newRow("6 and 3 add nothing") << QList<int>{6, 3} << QList<int>{0, 0} << QStringList{} << "" << 0;
        QTest::newRow("removal removes nothing") << QList<int>{2, 0} << QList<int>{0, 0} << QStringList{"a."} << "a." << 1;
        QTest::newRow("first stays chosen") << QList<int>{2, 2} << QList<int>{0, 0} << QStringList{"a.", "b."} << "a." << 1;
        // A reply the form does not add still uses up its letter, so the later add is b.
        QTest::newRow("6 then 2") << QList<int>{6, 2} << QList<int>{0, 0} << QStringList{"b."} << "b." << 1;
        // An error code on an add reply leaves the list empty and starts no browse.
        QTest::newRow("error changes nothing") << QList<int>{2} << QList<int>{-65537} << QStringList{} << "" << 0;
    }
    void domainReplies()
    {
        QFETCH(QList<int>, flags);
        QFETCH(QList<int>, errors);
        QFETCH(QStringList, domains);
        QFETCH(QString, chosen);
        QFETCH(int, browses);
        Make();
        FakeDnsSd::Op *op = dnssd->Find("domains");
        for (int i = 0; i < flags.size(); ++i) {
            const QByteArray name = QByteArray(1, char('a' + i)) + '.';
            const quint32 f = quint32(flags[i]);
            const int e = errors[i];
            // Replies are queued in order, and the form reads them one by one later.
            op->Push([op, f, e, name](quint32) { op->OnDomain(f, 0, e, name); });
        }
        // An empty queue means the form has read every pushed reply.
        QTRY_VERIFY(op->Queue.empty());
        QCOMPARE(Entries(form->DomainListBox), domains);
        QCOMPARE(Chosen(form->DomainListBox), chosen);
        QCOMPARE(dnssd->Calls.filter("browse").size(), browses);
        if (browses) {
            // The first browse uses the default Vantrel HTTP service string in the chosen domain,
            // and it makes Launch visible.
            QCOMPARE(dnssd->Calls.filter("browse").first(), "browse _http._tcp.,_vantrel " + chosen);
            QVERIFY(form->LaunchButton->isVisibleTo(form.get()));
        }
    }

    void browseReplies_data()
    {
        QTest::addColumn<QList<int>>("flags");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QStringList>("results");
        // Names arrive in one order but must be shown sorted, so b then a becomes a, b.
        QTest::newRow("2 and 3 add") << QList<int>{2, 3} << QStringList{"b", "a"} << QStringList{"a", "b"};
        QTest::newRow("0 and 1 remove") << QList<int>{2, 2, 2, 0, 1} << QStringList{"a", "b", "c", "a", "c"} << QStringList{"b"};
        QTest::newRow("two interfaces, one removal") << QList<int>{2, 2, 0} << QStringList{"x", "x", "x"} << QStringList{"x"};
        // Sorting ignores case, and equal names keep their arrival order: b, A, a, B, a gives A,
        // a, a, b, B.
        QTest::newRow("case-insensitive order, equal names side by side")
            << QList<int>{2, 2, 2, 2, 2} << QStringList{"b", "A", "a", "B", "a"} << QStringList{"A", "a", "a", "b", "B"};
        // Removing DEV takes Dev, the first match ignoring case, and leaves dev.
        QTest::newRow("removal takes the first match ignoring case")
            << QList<int>{2, 2, 0} << QStringList{"Dev", "dev", "DEV"} << QStringList{"dev"};
        // Removing a name that is not listed changes nothing.
        QTest::newRow("unknown removal") << QList<int>{2, 0} << QStringList{"a", "zz"} << QStringList{"a"};
    }
    void browseReplies()
    {
        QFETCH(QList<int>, flags);
        QFETCH(QStringList, names);
        QFETCH(QStringList, results);
        StartWithLocalDomain();
        for (int i = 0; i < flags.size(); ++i)
            BrowseReply(quint32(flags[i]), names[i].toUtf8());
        QTRY_VERIFY(Browse()->Queue.empty());
        QCOMPARE(Entries(form->ChooserListBox), results);
    }

    void browseErrorsAndRestarts()
    {
        StartWithLocalDomain();
        BrowseReply(DnsSd::Add, "kept");
        // A reply with an error code is ignored, whatever its name.
        BrowseReply(DnsSd::Add, "ignored", -65537);
        QTRY_COMPARE(Entries(form->ChooserListBox), QStringList{"kept"});

        // The daemon gives the browse up: the page keeps what it shows, nothing restarts.
        Browse()->Fail(DnsSd::ServiceNotRunning);
        QTRY_VERIFY(!Browse());
        QVERIFY(!form->BrowseActive);
        QCOMPARE(Entries(form->ChooserListBox), QStringList{"kept"});
        QCOMPARE(dnssd->Calls.filter("browse").size(), 1);

        // A start that fails leaves the list empty; the next choice tries again.
        dnssd->StartError = DnsSd::ServiceNotRunning;
        Choose(form->ServiceListBox, "Web Servers (HTTP)");
        form->ServiceListBoxClick();
        QVERIFY(form->ChooserListBox->count() == 0);
        QVERIFY(!form->BrowseActive);
        dnssd->StartError = DnsSd::NoError;
        // A second click on the same choice retries, this time for the chosen service in local.
        form->ServiceListBoxClick();
        QVERIFY(form->BrowseActive);
        QCOMPARE(dnssd->Calls.last(), QString("browse _http._tcp. local."));
        QVERIFY(form->LaunchButton->isVisibleTo(form.get()));
    }

    void choosingTheSameServiceBrowsesAnew()
    {
        StartWithLocalDomain();
        BrowseReply(DnsSd::Add, "one");
        QTRY_COMPARE(form->ChooserListBox->count(), 1);
        // Clicking the chosen service again clears the results and starts a second browse.
        form->ServiceListBoxClick();
        QCOMPARE(form->ChooserListBox->count(), 0);
        QCOMPARE(dnssd->Calls.filter("browse").size(), 2);
        // Live holds two operations, so the first browse was released when the second one started.
        QCOMPARE(dnssd->Live.size(), size_t(2));   // domains and the new browse only
    }

    void resolveAndCopy_data()
    {
        QTest::addColumn<bool>("copyUdp");
        QTest::addColumn<bool>("copyTcp");
        QTest::newRow("both copied") << true << true;
        QTest::newRow("none copied") << false << false;
        QTest::newRow("TCP only") << false << true;
    }
    void resolveAndCopy()
    {
        QFETCH(bool, copyUdp);
        QFETCH(bool, copyTcp);
        StartWithLocalDomain();
        // The copy boxes decide whether resolved values overwrite the UDP and TCP fields, which
        // first hold typed text.
        form->CheckBoxCopy->setChecked(copyUdp);
        form->CheckBoxCopy2->setChecked(copyTcp);
        form->UDPHost->setText("typed");
        form->TCPServer->setText("typed");
        form->TCPPort->setText("typed");
        BrowseReply(DnsSd::Add, "Device \xC3\xA9");
        QTRY_COMPARE(form->ChooserListBox->count(), 1);
        form->ChooserListBox->setCurrentRow(0);
        form->ChooserListBoxClick();
        // Choosing the result resolves it by name, type and domain.
        QCOMPARE(dnssd->Calls.last(), QString("resolve 44657669636520c3a9|_http._tcp.|local."));

        FakeDnsSd::Op *resolve = dnssd->Find("resolve");
        resolve->Push([resolve](quint32) {
            // The port bytes are in network order: 0x1F 0x90 is 0x1F90, or 8080, which PortEdit
            // must show.
            const quint8 port[2] = {0x1F, 0x90};
            quint16 networkPort;
            memcpy(&networkPort, port, 2);
            resolve->OnResolve(0, 1, 0, "Device\\032\\195\\169._http._tcp.local.", "dev-1.local.", networkPort);
        });
        QTRY_COMPARE(form->PortEdit->text(), QString("8080"));
        QCOMPARE(form->TargetEdit->text(), QString("dev-1.local."));
        QCOMPARE(dnssd->Calls.last(), QString("address dev-1.local."));
        // The resolve fills Target and Port and starts an address lookup for the target. Only
        // TCPPort is copied at this stage.
        QCOMPARE(form->TCPPort->text(), copyTcp ? QString("8080") : QString("typed"));
        QCOMPARE(form->TCPServer->text(), QString("typed"));   // the address comes later

        FakeDnsSd::Op *address = dnssd->Find("address");
        address->Push([address](quint32) {
            sockaddr_in sin{};
            sin.sin_family = AF_INET;
            // The bytes go into sin_addr in order, so the form must show 10.0.200.255.
            const quint8 bytes[4] = {10, 0, 200, 255};
            memcpy(&sin.sin_addr, bytes, 4);
            address->OnAddress(DnsSd::Add, 1, 0, "dev-1.local.", reinterpret_cast<const sockaddr *>(&sin), 120);
        });
        QTRY_COMPARE(form->IPv4Edit->text(), QString("10.0.200.255"));
        QCOMPARE(form->UDPHost->text(), copyUdp ? QString("10.0.200.255") : QString("typed"));
        QCOMPARE(form->TCPServer->text(), copyTcp ? QString("10.0.200.255") : QString("typed"));

        // Launch opens the resolved host and port as an http URL.
        form->LaunchButtonClick();
        QCOMPARE(ui->Opened, QStringList{"http://dev-1.local.:8080"});

        // An error reply empties the fields and starts no lookup.
        const int calls = int(dnssd->Calls.size());
        // A second reply arrives on the same resolve, this time with an error.
        resolve->Push([resolve](quint32) { resolve->OnResolve(0, 1, -65537, "", "", 0); });
        QTRY_COMPARE(form->TargetEdit->text(), QString());
        QCOMPARE(form->PortEdit->text(), QString());
        QCOMPARE(form->IPv4Edit->text(), QString());
        QCOMPARE(dnssd->Calls.size(), calls);
        // The copied fields keep what the good reply gave them.
        QCOMPARE(form->TCPPort->text(), copyTcp ? QString("8080") : QString("typed"));
    }

    void releasedResolveNeverReachesThePage()
    {
        StartWithLocalDomain();
        BrowseReply(DnsSd::Add, "first");
        BrowseReply(DnsSd::Add, "second");
        QTRY_COMPARE(form->ChooserListBox->count(), 2);
        form->ChooserListBox->setCurrentRow(0);
        form->ChooserListBoxClick();
        FakeDnsSd::Op *first = dnssd->Find("resolve");
        // The first resolve's reply is queued, but the form has not read it yet.
        first->Push([first](quint32) { first->OnResolve(0, 1, 0, "", "first.local.", htons(80)); });
        // Chosen again before the reply was read.
        form->ChooserListBox->setCurrentRow(1);
        // Choosing again replaces the first resolve, and its queued reply must never fill the
        // fields.
        form->ChooserListBoxClick();
        QTest::qWait(50);
        QCOMPARE(form->TargetEdit->text(), QString());
        int resolves = 0;
        for (FakeDnsSd::Op *op : dnssd->Live)
            resolves += op->What.startsWith("resolve");
        // Only one resolve stays live: the one for the second choice.
        QCOMPARE(resolves, 1);
        FakeDnsSd::Op *second = dnssd->Find("resolve");
        second->Push([second](quint32) { second->OnResolve(0, 1, 0, "", "second.local.", htons(81)); });
        QTRY_COMPARE(form->TargetEdit->text(), QString("second.local."));
    }

    void removalOfResults()
    {
        StartWithLocalDomain();
        for (const char *name : {"alpha", "beta", "gamma"})
            BrowseReply(DnsSd::Add, name);
        QTRY_COMPARE(form->ChooserListBox->count(), 3);
        form->ChooserListBox->setCurrentRow(1);   // beta
        // Fills the resolved fields directly, as a resolve for beta would.
        form->ShowResolvedService("beta.local.", 80);

        BrowseReply(DnsSd::Add, "Aardvark");   // inserted before the chosen one
        QTRY_COMPARE(form->ChooserListBox->count(), 4);
        QCOMPARE(Chosen(form->ChooserListBox), QString("beta"));
        // Removing an entry that is not chosen keeps both the selection and the fields.
        BrowseReply(0, "gamma");   // another entry: the fields stay
        QTRY_COMPARE(form->ChooserListBox->count(), 3);
        QCOMPARE(form->TargetEdit->text(), QString("beta.local."));
        QCOMPARE(Chosen(form->ChooserListBox), QString("beta"));
        // Removal matches ignoring case, so BETA removes the chosen beta and clears its fields and
        // the choice.
        BrowseReply(0, "BETA");   // the chosen one
        QTRY_COMPARE(form->ChooserListBox->count(), 2);
        QCOMPARE(form->TargetEdit->text(), QString());
        QCOMPARE(Chosen(form->ChooserListBox), QString());
        const int calls = int(dnssd->Calls.size());
        form->ChooserListBoxClick();   // nothing chosen: nothing happens
        QCOMPARE(dnssd->Calls.size(), calls);
    }

    void launchOpensOnlyWellFormedAddresses_data()
    {
        QTest::addColumn<QByteArray>("host");
        QTest::addColumn<QString>("opened");
        QTest::newRow("host name") << QByteArray("dev.local.") << "http://dev.local.:80";
        // Host names with characters outside a plain host name open nothing and show no message.
        QTest::newRow("slash") << QByteArray("evil/x.local.") << "";
        QTest::newRow("at") << QByteArray("a@evil.com") << "";
        QTest::newRow("hash") << QByteArray("a#b") << "";
        QTest::newRow("query") << QByteArray("a?b") << "";
        QTest::newRow("blank") << QByteArray("a b") << "";
        QTest::newRow("control") << QByteArray("a\x07" "b") << "";
        QTest::newRow("invalid UTF-8") << QByteArray("a\xFF" "b") << "";
    }
    void launchOpensOnlyWellFormedAddresses()
    {
        QFETCH(QByteArray, host);
        QFETCH(QString, opened);
        StartWithLocalDomain();
        BrowseReply(DnsSd::Add, "x");
        QTRY_COMPARE(form->ChooserListBox->count(), 1);
        form->ChooserListBox->setCurrentRow(0);
        form->ShowResolvedService(host, 80);
        form->LaunchButtonClick();
        QCOMPARE(ui->Opened, opened.isEmpty() ? QStringList{} : QStringList{opened});
        QVERIFY(ui->Events.isEmpty());
    }

    void launchBeforeResolveOpensSchemeAlone()
    {
        StartWithLocalDomain();
        BrowseReply(DnsSd::Add, "x");
        QTRY_COMPARE(form->ChooserListBox->count(), 1);
        form->ChooserListBox->setCurrentRow(0);
        // Without a resolve the target and port are empty, so the expected URL is the scheme
        // alone.
        form->LaunchButtonClick();
        QCOMPARE(ui->Opened, QStringList{"http:"});
    }

    void factoryServiceHidesLaunch()
    {
        Make();
        form->EnableFactoryMode();
        FakeDnsSd::Op *domains = dnssd->Find("domains");
        domains->Push([domains](quint32) { domains->OnDomain(DnsSd::Add, 0, 0, "local."); });
        QTRY_VERIFY(form->LaunchButton->isVisibleTo(form.get()));
        Choose(form->ServiceListBox, "Secure Shell (SSH)");
        // A factory service other than HTTP hides Launch and browses its own type in local.
        form->ServiceListBoxClick();
        QVERIFY(!form->LaunchButton->isVisibleTo(form.get()));
        QCOMPARE(dnssd->Calls.last(), QString("browse _ssh._tcp. local."));
        Choose(form->ServiceListBox, "Ravenna Stream");
        form->ServiceListBoxClick();
        // Some types carry a subtype after a comma, and the browse string passes it through
        // unchanged.
        QCOMPARE(dnssd->Calls.last(), QString("browse _rtsp._tcp,_ravenna local."));
    }

    void composeOnTheMessagingPage()
    {
        Make();
        form->Command->setText("1");
        form->Type->setText("0");
        form->Data->setText("ABC");
        // The fields update as text is typed. For command 1, type 0 and data ABC, the form shows
        // length 0002 and checksum FC.
        QCOMPARE(form->Length->text(), QString("0002"));
        QCOMPARE(form->Checksum->text(), QString("FC"));
        QVERIFY(!form->TCPSendBtn->isEnabled());   // not connected
        // Setting WSocketTag to 1 and calling CommandChange is what enables send in this test.
        form->WSocketTag = 1;
        form->CommandChange();
        QVERIFY(form->TCPSendBtn->isEnabled());
        form->Command->clear();
        // Clearing the command disables send but leaves the last length and checksum shown.
        QVERIFY(!form->TCPSendBtn->isEnabled());
        QCOMPARE(form->Length->text(), QString("0002"));
        QCOMPARE(form->Checksum->text(), QString("FC"));

        form->TypeComboBox->setCurrentIndex(5);
        form->TypeComboBoxChange();
        // Choosing a combo entry writes a code into its field: type entry 5 gives 05, and command
        // entry 5 gives 0006.
        QCOMPARE(form->Type->text(), QString("05"));
        form->CmdComboBox->setCurrentIndex(5);
        form->CmdComboBoxChange();
        QCOMPARE(form->Command->text(), QString("0006"));
        QVERIFY(form->TCPSendBtn->isEnabled());
        form->Type->setText("7");
        QCOMPARE(form->TypeComboBox->currentIndex(), 5);   // typing does not move the choice
    }

    void typedCharactersAreFiltered()
    {
        Make();
        form->EnableFactoryMode();
        form->show();
        form->PageControl->setCurrentIndex(3);
        // Key filtering keeps hex digits only, so 1g2Z-f leaves 1, 2 and f.
        QTest::keyClicks(form->Command, "1g2Z-f");
        QCOMPARE(form->Command->text(), QString("12f"));
        // Type also holds at most two characters, so B is cut after 7A.
        QTest::keyClicks(form->Type, "x7AB");
        QCOMPARE(form->Type->text(), QString("7A"));
        QTest::keyClick(form->Type, Qt::Key_Backspace);
        QCOMPARE(form->Type->text(), QString("7"));
        // Blanks and tabs are dropped from Data.
        QTest::keyClicks(form->Data, "de ad\tBE");
        QCOMPARE(form->Data->text(), QString("deadBE"));
        QVERIFY(ui->Events.isEmpty());

        // Pasted text is not filtered: the conversion reports it, and what was shown stays.
        QCOMPARE(form->Length->text(), QString("0003"));
        // The six hex digits of deadBE gave length 0003. Inserting zz bypasses the key filter, the
        // conversion reports an error, and the length stays as it was.
        form->Data->insert("zz");
        QCOMPARE(ui->Events, QStringList{"error: ''0xzz'' is not a valid integer value."});
        QCOMPARE(form->Length->text(), QString("0003"));
    }
};

QTEST_MAIN(tst_MainForm)
#include "tst_mainform.moc"
