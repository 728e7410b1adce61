#include "FakeDnsSd.h"
#include "LabSupport.h"
#include "MainForm.h"
#include "RxMessageModel.h"
#include "UiServices.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

class tst_MessagingLab : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;
    // Collects the dialogs the form raises; tests clear Events first and then expect entries
    // beginning "error: ".
    RecordingUi ui;
    FakeDnsSd dnssd;
    std::unique_ptr<TBrowseForm> form;
    // The peer process is driven by text commands through Write and answers with lines that
    // WaitFor returns, which are empty on timeout.
    Lab::DeviceProcess device;

    QString LastLine()
    {
        // Returns an empty string when the list has no rows, so callers can check it before
        // anything has arrived.
        const int rows = form->RxMessages->rowCount();
        return rows ? form->RxMessages->index(rows - 1).data().toString() : QString();
    }
    void ClickLast()
    {
        // Selects the newest row and then calls the click handler directly, since the handler
        // reads the current selection to fill the detail fields.
        const QModelIndex last = form->RxMessages->index(form->RxMessages->rowCount() - 1);
        form->TCPReceive->selectionModel()->select(last, QItemSelectionModel::ClearAndSelect);
        form->TCPReceiveClick();
    }
    // The form marks a field by setting its Base palette colour to red, so comparing that colour
    // tells whether the field was flagged.
    bool IsRed(QLineEdit *edit) { return edit->palette().color(QPalette::Base) == QColor(Qt::red); }
    void DeviceSends(const QByteArray &block)
    {
        const int before = form->RxMessages->rowCount();
        // The device takes the block as hex text; for example, bytes 01 02 03 are written as "send
        // 010203".
        device.Write("send " + QString::fromLatin1(block.toHex()));
        QVERIFY(!device.WaitFor("sent").isEmpty());
        // Once the list holds Capacity rows, each new row pushes out the oldest and the count no
        // longer grows, so a full list also counts as arrival.
        QTRY_VERIFY(form->RxMessages->rowCount() > before || form->RxMessages->rowCount() == RxMessageModel::Capacity);
    }

private Q_SLOTS:
    void initTestCase()
    {
        LAB_REQUIRED();
        // The device must be listening before the form exists, because later slots connect to this
        // address and port.
        QVERIFY(device.Start({"frames", "--listen", "10.77.1.1:5000"}));
        form = std::make_unique<TBrowseForm>(ui, dnssd);
        form->EnableFactoryMode();
    }
    void cleanupTestCase()
    {
        // Drops the form while the device process still runs; without this, the device member,
        // declared after the form, would be destroyed first.
        form.reset();
    }

    void refusedBeforeAnyAttempt_data()
    {
        QTest::addColumn<QString>("server");
        QTest::addColumn<QString>("port");
        // Each row must be refused without starting a connection: one error dialog, no status
        // text, the button left at Connect and no socket tag.
        QTest::newRow("empty address") << "" << "5000";
        QTest::newRow("port not a number") << "10.77.1.1" << "50x0";
        QTest::newRow("empty port") << "10.77.1.1" << "";
        QTest::newRow("host that cannot be resolved") << "no-such-device.invalid" << "5000";
    }
    void refusedBeforeAnyAttempt()
    {
        QFETCH(QString, server);
        QFETCH(QString, port);
        ui.Events.clear();
        form->TCPServer->setText(server);
        form->TCPPort->setText(port);
        form->TCPConnectBtn->click();
        // Exactly one event is expected; a second would mean the bad input was reported twice or
        // an attempt followed.
        QTRY_COMPARE(ui.Events.size(), 1);
        QVERIFY(ui.Events.first().startsWith("error: "));
        // Gives a late status message time to appear before the bar is checked for being empty.
        QTest::qWait(50);
        QCOMPARE(form->StatusBar->currentMessage(), QString());
        QCOMPARE(form->TCPConnectBtn->text(), QString("Connect"));
        QCOMPARE(form->WSocketTag, 0);
    }

    void secondConnectWhileAnAttemptIsUnderWay()
    {
        // No one answers for this address: the attempt waits for the neighbour lookup to fail.
        ui.Events.clear();
        form->TCPServer->setText("10.77.9.9");
        form->TCPPort->setText("5000");
        form->TCPConnectBtn->click();
        // The button still reads Connect while the first attempt is pending, so the second click
        // is taken as another connect and refused with one error.
        QCOMPARE(form->TCPConnectBtn->text(), QString("Connect"));
        form->TCPConnectBtn->click();
        QCOMPARE(ui.Events.size(), 1);
        QVERIFY(ui.Events.first().startsWith("error: "));
        QCOMPARE(form->StatusBar->currentMessage(), QString());
        // The pending attempt then fails on its own; up to 15 seconds are allowed for the lookup
        // to give up.
        QTRY_COMPARE_WITH_TIMEOUT(form->StatusBar->currentMessage(), QString("Closed"), 15000);
        QCOMPARE(form->WSocketTag, 0);
    }

    void refusedPortPassesThroughConnected()
    {
        ui.Events.clear();
        QStringList seen;
        // Records every status change in order, so a text that is set and then replaced is still
        // seen.
        connect(form->StatusBar, &QStatusBar::messageChanged, this, [&seen](const QString &m) { seen.append(m); });
        form->TCPServer->setText("10.77.1.1");
        form->TCPPort->setText("5999");
        form->TCPConnectBtn->click();
        // Nothing listens on 5999, yet the bar shows Connected before Closed and no error dialog
        // is raised.
        QTRY_COMPARE(seen, (QStringList{"Connected", "Closed"}));
        QCOMPARE(form->TCPConnectBtn->text(), QString("Connect"));
        QCOMPARE(form->WSocketTag, 0);
        QVERIFY(ui.Events.isEmpty());
        // Removes the lambda, which holds a reference to the local list that goes out of scope
        // when the slot returns.
        form->StatusBar->disconnect(this);
    }

    void session()
    {
        form->Command->setText("1");
        form->Type->setText("0");
        form->Data->setText("ABC");
        // Send stays disabled until a connection exists.
        QVERIFY(!form->TCPSendBtn->isEnabled());
        form->TCPServer->setText("10.77.1.1");
        form->TCPPort->setText("5000");
        form->TCPConnectBtn->click();
        QTRY_COMPARE(form->StatusBar->currentMessage(), QString("Connected"));
        QCOMPARE(form->TCPConnectBtn->text(), QString("Disconnect"));
        QVERIFY(!device.WaitFor("connected").isEmpty());
        QVERIFY(form->TCPSendBtn->isEnabled());

        form->TCPSendBtn->click();
        // The frame is six header bytes (command 0001, length 0002, type 00, check byte FC)
        // followed by the data text read as hex and padded on the left, so "ABC" becomes the two
        // bytes 0A BC. Every check byte in this slot equals the complement of the sum of the five
        // bytes before it: 00+01+00+02+00 = 03 gives FC.
        QCOMPARE(device.WaitFor("recv"), QString("recv 00010002" "00FC" "0ABC"));
        form->Data->setText(QString(2048, 'f'));
        form->TCPSendBtn->click();
        // 2048 hex digits make 1024 data bytes; with the 6-byte header the frame is 1030 bytes,
        // which is 2060 hex digits plus the five characters of "recv ".
        QCOMPARE(device.WaitFor("recv", 5000).size(), 5 + 2 * 1030);   // may arrive in pieces on a slow day

        // A block too short for a header.
        DeviceSends(QByteArray::fromHex("010203"));
        // Each list line starts with a bracketed stamp, followed by the decoded header.
        QVERIFY(LastLine().startsWith('['));
        // Three bytes are fewer than the six a header needs, so every header field shows as zero
        // rather than the block's bytes.
        QVERIFY(LastLine().endsWith("]: CMD=0000 TYPE=00 LEN=0000"));
        ClickLast();
        // CheckBox2 is set for a block shorter than a header, and CheckBox1 is not.
        QVERIFY(form->CheckBox2->isChecked());
        QVERIFY(!form->CheckBox1->isChecked());
        QCOMPARE(form->RxChecksum->text(), QString("00"));
        QVERIFY(!IsRed(form->RxChecksum));
        QCOMPARE(form->RxData->toPlainText(), QString());

        // A bad checksum shows red; a good one afterwards does not.
        DeviceSends(QByteArray::fromHex("000400010233" "41"));
        ClickLast();
        // The header bytes here sum to 07, so the matching check byte would be F8; the received 33
        // is shown as it came and marked red.
        QCOMPARE(form->RxChecksum->text(), QString("33"));
        QVERIFY(IsRed(form->RxChecksum));
        // CheckBox2 is cleared once a block holds a full header.
        QVERIFY(!form->CheckBox2->isChecked());
        DeviceSends(QByteArray::fromHex("0004000102F8" "41"));
        // LEN comes from header bytes 3 and 4 and TYPE from byte 5, so 00 04 00 01 02 reads as
        // command 0004, length 0001, type 02.
        QVERIFY(LastLine().endsWith("]: CMD=0004 TYPE=02 LEN=0001"));
        ClickLast();
        QVERIFY(!IsRed(form->RxChecksum));
        QCOMPARE(form->RxCommand->text(), QString("0004"));
        QCOMPARE(form->RxType->text(), QString("02"));
        QCOMPARE(form->RxLength->text(), QString("0001"));
        // Data shows the one payload byte as hex; the check byte is not part of it.
        QCOMPARE(form->RxData->toPlainText(), QString("41"));

        // More than a whole frame in one block.
        QByteArray big = QByteArray::fromHex("0005040001F5") + QByteArray(1025, 'Z');
        // Header length 0400 is 1024 bytes, but the block carries 1025, one byte more than the
        // frame.
        DeviceSends(big);
        ClickLast();
        // CheckBox1 is set when a block holds more bytes than its header length accounts for.
        QVERIFY(form->CheckBox1->isChecked());
        QCOMPARE(form->RxLength->text(), QString("0400"));

        // A 25-byte payload in both views; a new message clears the selection, not the details.
        QByteArray payload = "ABCDEFGHIJKLMNOPQRSTUVWXY";
        // Length 0019 is 25 bytes, which matches the payload.
        DeviceSends(QByteArray::fromHex("00060019" "00E0") + payload);
        ClickLast();
        // The hex view breaks after 11 bytes, then after 10, leaving the last 4 on the third line.
        QCOMPARE(form->RxData->toPlainText(), QString("4142434445464748494A4B\n4C4D4E4F505152535455\n56575859"));
        form->CheckBoxASCII->setChecked(true);
        form->CheckBoxASCIIClick();
        // The text view breaks after 21 characters.
        QCOMPARE(form->RxData->toPlainText(), QString("ABCDEFGHIJKLMNOPQRSTU\nVWXY"));
        DeviceSends(QByteArray::fromHex("000100000000"));
        // An arriving message clears the list selection but leaves the detail fields as they were.
        QVERIFY(form->TCPReceive->selectionModel()->selectedRows().isEmpty());
        QCOMPARE(form->RxData->toPlainText(), QString("ABCDEFGHIJKLMNOPQRSTU\nVWXY"));
        form->CheckBoxASCII->setChecked(false);
        form->CheckBoxASCIIClick();   // nothing selected: the memo keeps its form
        QCOMPARE(form->RxData->toPlainText(), QString("ABCDEFGHIJKLMNOPQRSTU\nVWXY"));
    }

    void keepsTheLast500()
    {
        // Asks the device for 501 frames; their command values run up to 01F4, which is 500.
        device.Write("burst 501 4");
        QVERIFY(!device.WaitFor("burst done", 20000).isEmpty());
        // The count reaches 500 before the whole burst is shown, so the wait is on the last
        // frame's text instead.
        QTRY_VERIFY(LastLine().endsWith("CMD=01F4 TYPE=02 LEN=0000"));
        QCOMPARE(form->RxMessages->rowCount(), 500);
        // The rows from the session and the burst's first frame are pushed out, leaving command
        // 0001 as the oldest row.
        QVERIFY(form->RxMessages->index(0).data().toString().endsWith("CMD=0001 TYPE=02 LEN=0000"));
    }

    void disconnectIsAbortive()
    {
        QVERIFY(form->TCPSendBtn->isEnabled());
        // The button reads Disconnect here, so this click closes the session.
        form->TCPConnectBtn->click();
        // Closed before the call returned.
        QCOMPARE(form->StatusBar->currentMessage(), QString("Closed"));
        QCOMPARE(form->TCPConnectBtn->text(), QString("Connect"));
        QVERIFY(!form->TCPSendBtn->isEnabled());
        // The device sees a reset rather than an orderly close.
        QCOMPARE(device.WaitFor("reset"), QString("reset"));
        QCOMPARE(form->RxMessages->rowCount(), 500);   // kept across sessions
    }

    void peerClosesTheSession()
    {
        form->TCPConnectBtn->click();
        QTRY_COMPARE(form->StatusBar->currentMessage(), QString("Connected"));
        QVERIFY(!device.WaitFor("connected").isEmpty());
        // The device closes its side; the form must notice, report Closed and drop its socket tag.
        device.Write("close");
        QTRY_COMPARE(form->StatusBar->currentMessage(), QString("Closed"));
        QCOMPARE(form->WSocketTag, 0);
    }

    void basicMessaging_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("crlf");
        QTest::addColumn<QString>("bytes");
        // The expected bytes are the datagram in hex: "ver" plus CR LF is 76 65 72 0D 0A.
        QTest::newRow("ver with CRLF") << "ver" << true << "7665720D0A";
        // A character with no one-byte form is sent as 3F, a question mark.
        QTest::newRow("e acute") << QString::fromUtf8("\xC3\xA9") << true << "3F0D0A";
        QTest::newRow("one character") << "x" << false << "78";
        // A character outside the BMP, stored as two UTF-16 units, still becomes a single 3F, so
        // the datagram is two bytes long.
        QTest::newRow("outside the BMP") << QString::fromUtf8("\xF0\x9F\x98\x80!") << false << "3F21";
    }
    void basicMessaging()
    {
        QFETCH(QString, text);
        QFETCH(bool, crlf);
        QFETCH(QString, bytes);
        // The data tag names the record file, so each row writes to its own file.
        const QString record = dir.filePath(QString("udp-") + QTest::currentDataTag());
        Lab::DeviceProcess listener;
        QVERIFY(listener.Start({"udp", "--count", "2", "--silent", "10.77.1.2", "--record", record}));
        form->UDPHost->setText("10.77.1.2");
        form->UDPMessage->setText(text);
        form->CheckBoxCRLF->setChecked(crlf);
        form->UDPSendBtn->click();
        QTRY_COMPARE(Lab::ReadLines(record), QStringList{"udp 10.77.1.2 from 10.77.0.1:31780 " + bytes});
        // The message field keeps its text after a send.
        QCOMPARE(form->UDPMessage->text(), text);
    }

    void basicMessagingRefusals()
    {
        ui.Events.clear();
        form->UDPMessage->clear();
        form->UDPHost->setText("10.77.1.2");
        // An empty message is dropped without a dialog; the single event counted below comes from
        // the unresolvable host.
        form->UDPSendBtn->click();   // nothing to send
        form->UDPMessage->setText("hello");
        form->UDPHost->setText("no-such-device.invalid");
        form->UDPSendBtn->click();
        QTRY_COMPARE(ui.Events.size(), 1);
        QVERIFY(ui.Events.first().startsWith("error: Cannot resolve host 'no-such-device.invalid'"));
    }
};

QTEST_MAIN(tst_MessagingLab)
#include "tst_messaging_lab.moc"
