/*
 * Builds and runs a four-tab discovery and messaging window: DNS-SD domain, browse, resolve and
 * address lookups on the first tab; a UDP broadcast sweep with a port-80 probe on the second; raw
 * UDP datagrams on the third; and framed TCP messages on the fourth. DNS-SD replies arrive through
 * paired callbacks: one result handler per operation, plus an event handler that calls
 * ProcessResult and drops the operation's reference on failure. Selection changes the program
 * makes itself are fenced by the m_programmaticSelection counter, so only user choices start
 * browses or resolves. Every slot runs through Guard, which turns exceptions into an error message
 * instead of letting them escape into Qt's event loop.
 */
#include "MainForm.h"

#include "RxMessageModel.h"
#include "SafeUrl.h"
#include "UiServices.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHostInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <stdexcept>

namespace {

// Cap on the "Message Rx" log of the UDP page; AppendLogLine drops the oldest line once the list
// grows past it.
constexpr int ReceiveLogLimit = 500;
// Back-off bounds for the legacy sweep in milliseconds; DiscoTimerTimer doubles from the first
// value and stops on reaching the last.
constexpr int DiscoveryFirstInterval = 1000;
constexpr int DiscoveryLastInterval = 16000;
// Period in milliseconds of HttpTimer; each tick starts at most one port-80 probe.
constexpr int ProbeInterval = 100;
// Size of the stack buffer in WSocketDataAvailable and the most a single Receive call there may
// return.
constexpr qint64 ReceiveBufferSize = 2048;   // holds the largest frame, and then some

// Text written into the Webserver column; ListView1Click compares against the same value, so the
// column text doubles as the row's web-server flag.
const QString WebServerMark = QStringLiteral("Y");

// Column indices of ListView1; they must follow the header label order set in BuildLegacyPage.
enum ProductColumn { ColProduct, ColSerial, ColAddress, ColWebServer };

// Creates a caption label linked to its buddy so the label's mnemonic moves focus there;
// plain-text format keeps the caption from being read as rich text.
QLabel *BuddyLabel(const QString &caption, QWidget *buddy, QWidget *parent)
{
    auto *label = new QLabel(caption, parent);
    label->setTextFormat(Qt::PlainText);
    label->setBuddy(buddy);
    return label;
}

// Sets the Qt object name and hands back the same pointer, so a widget can be created, named and
// stored in one expression.
template <typename T>
T *Named(T *widget, const char *name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QByteArray SevenBitAscii(const QString &text)
{
    QByteArray bytes;
    const QList<uint> codes = text.toUcs4();
    bytes.reserve(codes.size());
    for (const uint code : codes)
        bytes.append(code < 128 ? char(code) : '?');
    return bytes;
}

} // namespace

// Runs a handler and reports any exception through UiServices instead of letting it leave a Qt
// slot; noexcept holds because both catch clauses swallow. A std::exception shows its what() text
// decoded as UTF-8, and any other exception shows an empty message.
template <typename F>
void TBrowseForm::Guard(F &&handler) noexcept
{
    try {
        handler();
    } catch (const std::exception &e) {
        m_ui.ShowError(QString::fromUtf8(e.what()));
    } catch (...) {
        m_ui.ShowError(QString());
    }
}

// Builds the widgets, binds the discovery UDP port, hides the two messaging tabs, and starts
// DNS-SD domain enumeration only when the daemon answers a version query. Interfaces is created
// before the read handler is installed because UDPServer1UDPRead dereferences it. The service
// catalogue is filled before ConnectHandlers, so choosing its default row starts no browse.
TBrowseForm::TBrowseForm(UiServices &ui, DnsSd::Service &dnssd, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint)
    , m_ui(ui)
    , m_dnssd(dnssd)
{
    BuildUi();
    // The endpoint is open from the moment the window exists; a port held elsewhere ends the
    // construction here.
    UDPServer.Bind(DiscoveryPort);

    TxMessage = VntMsg{};
    ProbeCursor.reset();
    BrowseActive = false;
    // Indices 2 and 3 are the Basic Messaging and Messaging tabs, following the addTab order in
    // BuildUi; EnableFactoryMode shows them again.
    PageControl->setTabVisible(2, false);
    PageControl->setTabVisible(3, false);
    PageControl->setCurrentIndex(0);
    Interfaces = std::make_unique<IPInterfaceList>();
    // Datagrams that arrived meanwhile wait in the socket and are handled from here on.
    UDPServer.SetReadHandler([this](const QByteArray &datagram, const QHostAddress &sender) { UDPServer1UDPRead(datagram, sender); });
    HttpProbeBusy = false;
    m_factoryMode = false;
    BuildServiceCatalogue();
    FillMessageChoices();
    ConnectHandlers();

    // When the daemon is not running the window still opens, but no domain is ever listed, so the
    // Bonjour page stays empty.
    quint32 version = 0;
    if (m_dnssd.GetDaemonVersion(version) != DnsSd::NoError)
        m_ui.ShowMessageBox(QStringLiteral("Bonjour Service is not running!"), QStringLiteral("Error"));
    else
        StartDomainEnumeration();
}

// Order matters: the UDP read handler is cleared before the socket closes, timers stop before
// anything they touch goes away, and both TCP clients are disconnected from this window before
// Close, so a SessionClosed raised by closing runs no handler. The DNS-SD references are released
// last.
TBrowseForm::~TBrowseForm()
{
    // Nothing may reach the window's state once its teardown has begun.
    UDPServer.SetReadHandler({});
    UDPServer.Close();
    DiscoTimer.stop();
    HttpTimer.stop();
    WSocket.disconnect(this);
    WSocketHttp.disconnect(this);
    WSocket.Close();
    WSocketHttp.Close();
    AddressRef.reset();
    ResolveRef.reset();
    BrowseRef.reset();
    DomainRef.reset();
}

// ---------------------------------------------------------------------------------------------
// Window construction

void TBrowseForm::BuildUi()
{
    // The fixed size keeps the hand-placed layouts below at the proportions they were built for.
    setObjectName(QStringLiteral("BrowseForm"));
    setWindowTitle(QStringLiteral("Vantrel Service Discovery"));
    setFixedSize(450, 576);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(8, 8, 9, 8);
    PageControl = Named(new QTabWidget(this), "PageControl");
    outer->addWidget(PageControl);

    // Tabs are added in the order TabSheet1, TabSheet4, TabSheet2, TabSheet3, which gives indices
    // 0 to 3; the constructor hides tabs by those indices.
    TabSheet1 = Named(new QWidget, "TabSheet1");
    TabSheet4 = Named(new QWidget, "TabSheet4");
    TabSheet2 = Named(new QWidget, "TabSheet2");
    TabSheet3 = Named(new QWidget, "TabSheet3");
    PageControl->addTab(TabSheet1, QStringLiteral("Bonjour"));
    PageControl->addTab(TabSheet4, QStringLiteral("Legacy Discovery"));
    PageControl->addTab(TabSheet2, QStringLiteral("Basic Messaging"));
    PageControl->addTab(TabSheet3, QStringLiteral("Messaging"));

    BuildBonjourPage();
    BuildLegacyPage();
    BuildBasicMessagingPage();
    BuildMessagingPage();

    DiscoTimer.setObjectName(QStringLiteral("DiscoTimer"));
    // The discovery timer begins at its shortest interval; TabSheet4Show restores this value
    // before each new sweep series.
    DiscoTimer.setInterval(DiscoveryFirstInterval);
    HttpTimer.setObjectName(QStringLiteral("HttpTimer"));
    HttpTimer.setInterval(ProbeInterval);
    UDPServer.setObjectName(QStringLiteral("UDPServer"));
    WSocket.setObjectName(QStringLiteral("WSocket"));
    WSocketHttp.setObjectName(QStringLiteral("WSocketHttp"));
}

// Left column holds the service and domain choices; the right grid shows browse results and the
// target, IPv4 and port of the resolved one. The result fields are read-only because only the
// resolve and address callbacks write them.
void TBrowseForm::BuildBonjourPage()
{
    auto *grid = new QGridLayout(TabSheet1);
    ServiceListBox = Named(new QListWidget(TabSheet1), "ServiceListBox");
    DomainListBox = Named(new QListWidget(TabSheet1), "DomainListBox");
    ChooserListBox = Named(new QListWidget(TabSheet1), "ChooserListBox");
    TargetEdit = Named(new QLineEdit(TabSheet1), "TargetEdit");
    IPv4Edit = Named(new QLineEdit(TabSheet1), "IPv4Edit");
    PortEdit = Named(new QLineEdit(TabSheet1), "PortEdit");
    LaunchButton = Named(new QPushButton(QStringLiteral("Launch..."), TabSheet1), "LaunchButton");
    Label6 = Named(BuddyLabel(QStringLiteral("Service:"), ServiceListBox, TabSheet1), "Label6");
    Label5 = Named(BuddyLabel(QStringLiteral("Domain:"), DomainListBox, TabSheet1), "Label5");
    Label4 = Named(BuddyLabel(QStringLiteral("Results:"), ChooserListBox, TabSheet1), "Label4");
    Label1 = Named(BuddyLabel(QStringLiteral("Target:"), TargetEdit, TabSheet1), "Label1");
    Label3 = Named(BuddyLabel(QStringLiteral("IPv4:"), IPv4Edit, TabSheet1), "Label3");
    Label2 = Named(BuddyLabel(QStringLiteral("Port:"), PortEdit, TabSheet1), "Label2");
    for (QLineEdit *edit : {TargetEdit, IPv4Edit, PortEdit})
        edit->setReadOnly(true);
    // The Launch button appears only when ServiceListBoxClick picks a service marked Launchable.
    LaunchButton->setVisible(false);
    ServiceListBox->setMaximumWidth(180);
    DomainListBox->setMaximumWidth(180);
    DomainListBox->setFixedHeight(71);
    PortEdit->setMaximumWidth(60);

    auto *left = new QVBoxLayout;
    left->addWidget(Label6);
    left->addWidget(ServiceListBox, 1);
    left->addWidget(Label5);
    left->addWidget(DomainListBox);
    auto *right = new QGridLayout;
    right->addWidget(Label4, 0, 0, 1, 4);
    right->addWidget(ChooserListBox, 1, 0, 1, 4);
    right->addWidget(Label1, 2, 0);
    right->addWidget(TargetEdit, 2, 1, 1, 3);
    right->addWidget(Label3, 3, 0);
    right->addWidget(IPv4Edit, 3, 1);
    right->addWidget(Label2, 3, 2);
    right->addWidget(PortEdit, 3, 3);
    right->addWidget(LaunchButton, 4, 2, 1, 2, Qt::AlignRight);
    right->setRowStretch(1, 1);
    right->setRowMinimumHeight(4, LaunchButton->sizeHint().height());
    grid->addLayout(left, 0, 0);
    grid->addLayout(right, 0, 1);
    grid->setColumnStretch(1, 1);

    // The tab chain closes into a loop from LaunchButton back to ServiceListBox, so Tab cycles
    // through the page.
    setTabOrder(DomainListBox, ChooserListBox);
    setTabOrder(ChooserListBox, TargetEdit);
    setTabOrder(TargetEdit, PortEdit);
    setTabOrder(PortEdit, IPv4Edit);
    setTabOrder(IPv4Edit, LaunchButton);
    setTabOrder(LaunchButton, ServiceListBox);
}

// Shows one row per device found by the legacy sweep, with four columns addressed through
// ProductColumn. Rows are read-only and single-select, so Button1Click and ListView1Click can rely
// on currentItem.
void TBrowseForm::BuildLegacyPage()
{
    auto *layout = new QVBoxLayout(TabSheet4);
    ListView1 = Named(new QTreeWidget(TabSheet4), "ListView1");
    ListView1->setColumnCount(4);
    ListView1->setHeaderLabels({QStringLiteral("Product"), QStringLiteral("Serial No."), QStringLiteral("IP Address"),
                                QStringLiteral("Webserver")});
    ListView1->setColumnWidth(ColProduct, 120);
    ListView1->setColumnWidth(ColSerial, 100);
    ListView1->setColumnWidth(ColAddress, 100);
    ListView1->setColumnWidth(ColWebServer, 75);
    ListView1->setRootIsDecorated(false);
    ListView1->setUniformRowHeights(true);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ListView1->setSortingEnabled(false);
    // Mouse releases on the viewport go through eventFilter, which also sees clicks on empty space
    // that the view's own click signal does not report.
    ListView1->viewport()->installEventFilter(this);
    BitBtn1 = Named(new QPushButton(QStringLiteral("Refresh"), TabSheet4), "BitBtn1");
    Button1 = Named(new QPushButton(QStringLiteral("Launch..."), TabSheet4), "Button1");
    Button1->setVisible(false);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(BitBtn1);
    buttons->addStretch(1);
    buttons->addWidget(Button1);
    layout->addWidget(ListView1, 1);
    layout->addLayout(buttons);
    // The row stays laid out when "Launch..." is hidden.
    QSizePolicy keep = Button1->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    Button1->setSizePolicy(keep);
}

// The port field only displays DiscoveryPort: SendDatagramTo always sends to that port, whatever
// the field holds.
void TBrowseForm::BuildBasicMessagingPage()
{
    auto *layout = new QVBoxLayout(TabSheet2);

    GroupBox4 = Named(new QGroupBox(QStringLiteral("Connection"), TabSheet2), "GroupBox4");
    UDPHost = Named(new QLineEdit(GroupBox4), "UDPHost");
    UDPPort = Named(new QLineEdit(QString::number(DiscoveryPort), GroupBox4), "UDPPort");
    UDPPort->setReadOnly(true);
    UDPPort->setEnabled(false);
    UDPPort->setMaximumWidth(70);
    // When checked, ShowAddress copies each resolved IPv4 address into UDPHost.
    CheckBoxCopy = Named(new QCheckBox(QStringLiteral("Copy from Bonjour"), GroupBox4), "CheckBoxCopy");
    CheckBoxCopy->setChecked(true);
    Label7 = Named(BuddyLabel(QStringLiteral("IP address:"), UDPHost, GroupBox4), "Label7");
    Label10 = Named(BuddyLabel(QStringLiteral("Port:"), UDPPort, GroupBox4), "Label10");
    auto *connection = new QGridLayout(GroupBox4);
    connection->addWidget(Label7, 0, 0);
    connection->addWidget(UDPHost, 0, 1);
    connection->addWidget(Label10, 0, 2);
    connection->addWidget(UDPPort, 0, 3);
    connection->addWidget(CheckBoxCopy, 1, 1, 1, 3);

    GroupBox5 = Named(new QGroupBox(QStringLiteral("Message Tx"), TabSheet2), "GroupBox5");
    UDPMessage = Named(new QLineEdit(GroupBox5), "UDPMessage");
    // When checked, UDPSendBtnClick appends a carriage return and line feed before sending.
    CheckBoxCRLF = Named(new QCheckBox(QStringLiteral("Append CRLF"), GroupBox5), "CheckBoxCRLF");
    CheckBoxCRLF->setChecked(true);
    UDPSendBtn = Named(new QPushButton(QStringLiteral("Send"), GroupBox5), "UDPSendBtn");
    Label9 = Named(BuddyLabel(QStringLiteral("Message:"), UDPMessage, GroupBox5), "Label9");
    auto *tx = new QGridLayout(GroupBox5);
    tx->addWidget(Label9, 0, 0);
    tx->addWidget(UDPMessage, 0, 1);
    tx->addWidget(CheckBoxCRLF, 0, 2);
    tx->addWidget(UDPSendBtn, 1, 2);

    GroupBox6 = Named(new QGroupBox(QStringLiteral("Message Rx"), TabSheet2), "GroupBox6");
    UDPReceive = Named(new QListWidget(GroupBox6), "UDPReceive");
    UDPReceive->setUniformItemSizes(true);
    Label8 = Named(BuddyLabel(QStringLiteral("Recieve:"), UDPReceive, GroupBox6), "Label8");
    auto *rx = new QVBoxLayout(GroupBox6);
    rx->addWidget(Label8);
    rx->addWidget(UDPReceive, 1);

    layout->addWidget(GroupBox4);
    layout->addWidget(GroupBox5);
    layout->addWidget(GroupBox6, 1);
}

// Builds the TCP page: connection fields, a composer whose Length and Checksum fields are filled
// by CommandChange, and a receive list backed by RxMessageModel with a detail pane for the chosen
// message.
void TBrowseForm::BuildMessagingPage()
{
    auto *layout = new QVBoxLayout(TabSheet3);
    layout->setSpacing(4);

    GroupBox2 = Named(new QGroupBox(QStringLiteral("Connection"), TabSheet3), "GroupBox2");
    TCPServer = Named(new QLineEdit(GroupBox2), "TCPServer");
    TCPPort = Named(new QLineEdit(GroupBox2), "TCPPort");
    TCPPort->setMaximumWidth(70);
    CheckBoxCopy2 = Named(new QCheckBox(QStringLiteral("Copy from Bonjour"), GroupBox2), "CheckBoxCopy2");
    CheckBoxCopy2->setChecked(true);
    TCPConnectBtn = Named(new QPushButton(QStringLiteral("Connect"), GroupBox2), "TCPConnectBtn");
    Label11 = Named(BuddyLabel(QStringLiteral("IP address:"), TCPServer, GroupBox2), "Label11");
    Label12 = Named(BuddyLabel(QStringLiteral("Port:"), TCPPort, GroupBox2), "Label12");
    auto *connection = new QGridLayout(GroupBox2);
    connection->setVerticalSpacing(2);
    connection->addWidget(Label11, 0, 0);
    connection->addWidget(TCPServer, 0, 1);
    connection->addWidget(Label12, 0, 2);
    connection->addWidget(TCPPort, 0, 3);
    connection->addWidget(CheckBoxCopy2, 1, 1);
    connection->addWidget(TCPConnectBtn, 1, 2, 1, 2);

    GroupBox1 = Named(new QGroupBox(QStringLiteral("Message Tx"), TabSheet3), "GroupBox1");
    Command = Named(new QLineEdit(GroupBox1), "Command");
    // Command takes at most four characters and Type at most two; eventFilter lets only hex digits
    // and backspace through.
    Command->setMaxLength(4);
    CmdComboBox = Named(new QComboBox(GroupBox1), "CmdComboBox");
    Length = Named(new QLineEdit(GroupBox1), "Length");
    Length->setReadOnly(true);
    Type = Named(new QLineEdit(GroupBox1), "Type");
    Type->setMaxLength(2);
    TypeComboBox = Named(new QComboBox(GroupBox1), "TypeComboBox");
    Checksum = Named(new QLineEdit(GroupBox1), "Checksum");
    Checksum->setReadOnly(true);
    Data = Named(new QLineEdit(GroupBox1), "Data");
    Data->setMaxLength(32767 * 1024);
    TCPSendBtn = Named(new QPushButton(QStringLiteral("Send"), GroupBox1), "TCPSendBtn");
    // Stays disabled until CommandChange finds a message that composes while the TCP session is
    // up.
    TCPSendBtn->setEnabled(false);
    Label13 = Named(BuddyLabel(QStringLiteral("Command:"), Command, GroupBox1), "Label13");
    Label14 = Named(BuddyLabel(QStringLiteral("Length:"), Length, GroupBox1), "Label14");
    Label15 = Named(BuddyLabel(QStringLiteral("Type:"), Type, GroupBox1), "Label15");
    Label16 = Named(BuddyLabel(QStringLiteral("Checksum:"), Checksum, GroupBox1), "Label16");
    Label17 = Named(BuddyLabel(QStringLiteral("Data:"), Data, GroupBox1), "Label17");
    auto *tx = new QGridLayout(GroupBox1);
    tx->setVerticalSpacing(2);
    tx->addWidget(Label13, 0, 0);
    tx->addWidget(Command, 0, 1);
    tx->addWidget(CmdComboBox, 0, 2);
    tx->addWidget(Label14, 0, 3);
    tx->addWidget(Length, 0, 4);
    tx->addWidget(Label15, 1, 0);
    tx->addWidget(Type, 1, 1);
    tx->addWidget(TypeComboBox, 1, 2);
    tx->addWidget(Label16, 1, 3);
    tx->addWidget(Checksum, 1, 4);
    tx->addWidget(Label17, 2, 0);
    tx->addWidget(Data, 2, 1, 1, 4);
    tx->addWidget(TCPSendBtn, 3, 3, 1, 2);

    GroupBox3 = Named(new QGroupBox(QStringLiteral("Message Rx"), TabSheet3), "GroupBox3");
    TCPReceive = Named(new QListView(GroupBox3), "TCPReceive");
    // The model is parented to the window, so Qt deletes it with the window; TCPReceiveClick and
    // CheckBoxASCIIClick read messages from it by row.
    RxMessages = new RxMessageModel(this);
    RxMessages->setObjectName(QStringLiteral("RxMessages"));
    TCPReceive->setModel(RxMessages);
    TCPReceive->setUniformItemSizes(true);
    TCPReceive->setSelectionMode(QAbstractItemView::SingleSelection);
    TCPReceive->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TCPReceive->setMinimumWidth(175);
    RxCommand = Named(new QLineEdit(GroupBox3), "RxCommand");
    RxLength = Named(new QLineEdit(GroupBox3), "RxLength");
    RxType = Named(new QLineEdit(GroupBox3), "RxType");
    RxChecksum = Named(new QLineEdit(GroupBox3), "RxChecksum");
    RxData = Named(new QPlainTextEdit(GroupBox3), "RxData");
    for (QLineEdit *edit : {RxCommand, RxLength, RxType, RxChecksum}) {
        edit->setReadOnly(true);
        edit->setMaximumWidth(48);
    }
    // Background auto-fill lets the red Base colour set in TCPReceiveClick show when a checksum
    // does not match.
    RxChecksum->setAutoFillBackground(true);
    RxData->setReadOnly(true);
    RxData->setLineWrapMode(QPlainTextEdit::NoWrap);
    CheckBox1 = Named(new QCheckBox(QStringLiteral("Truncated"), GroupBox3), "CheckBox1");
    CheckBoxASCII = Named(new QCheckBox(QStringLiteral("ASCII"), GroupBox3), "CheckBoxASCII");
    CheckBox2 = Named(new QCheckBox(QStringLiteral("Header length error"), GroupBox3), "CheckBox2");
    // The flag boxes are read-only indicators, set from the chosen message's flags.
    CheckBox1->setEnabled(false);
    CheckBox2->setEnabled(false);
    Label18 = Named(BuddyLabel(QStringLiteral("Receive:"), TCPReceive, GroupBox3), "Label18");
    Label19 = Named(BuddyLabel(QStringLiteral("CMD:"), RxCommand, GroupBox3), "Label19");
    Label21 = Named(BuddyLabel(QStringLiteral("LEN:"), RxLength, GroupBox3), "Label21");
    Label20 = Named(BuddyLabel(QStringLiteral("TYPE:"), RxType, GroupBox3), "Label20");
    Label22 = Named(BuddyLabel(QStringLiteral("CS:"), RxChecksum, GroupBox3), "Label22");
    Label23 = Named(BuddyLabel(QStringLiteral("DATA:"), RxData, GroupBox3), "Label23");
    auto *details = new QGridLayout;
    details->setVerticalSpacing(2);
    details->addWidget(Label19, 0, 0);
    details->addWidget(RxCommand, 0, 1);
    details->addWidget(Label21, 0, 2);
    details->addWidget(RxLength, 0, 3);
    details->addWidget(Label20, 1, 0);
    details->addWidget(RxType, 1, 1);
    details->addWidget(Label22, 1, 2);
    details->addWidget(RxChecksum, 1, 3);
    details->addWidget(Label23, 2, 0, 1, 4);
    details->addWidget(RxData, 3, 0, 1, 4);
    details->addWidget(CheckBox1, 4, 0, 1, 2);
    details->addWidget(CheckBoxASCII, 4, 2, 1, 2);
    details->addWidget(CheckBox2, 5, 0, 1, 4);
    details->setRowStretch(3, 1);
    auto *rx = new QGridLayout(GroupBox3);
    rx->setVerticalSpacing(2);
    rx->addWidget(Label18, 0, 0);
    rx->addWidget(TCPReceive, 1, 0);
    rx->addLayout(details, 0, 1, 2, 1);
    rx->setColumnStretch(0, 1);

    StatusBar = Named(new QStatusBar(TabSheet3), "StatusBar");
    StatusBar->setSizeGripEnabled(false);

    layout->addWidget(GroupBox2);
    layout->addWidget(GroupBox1);
    layout->addWidget(GroupBox3, 1);
    layout->addWidget(StatusBar);
}

// The currentChanged path skips any change made while m_programmaticSelection is above zero, and
// any change made while a mouse button is held. A mouse press moves the current item with the
// button down, and clicked then fires on release, so one mouse click runs the handler once and not
// twice.
void TBrowseForm::ConnectListClick(QAbstractItemView *view, void (TBrowseForm::*handler)())
{
    // A list's click runs for a mouse click on an entry, the entry chosen already included, and
    // for a choice moved by keyboard; not for choices the program makes itself.
    connect(view, &QAbstractItemView::clicked, this, [this, handler] { Guard([&] { (this->*handler)(); }); });
    connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this, [this, handler] {
        if (m_programmaticSelection == 0 && QGuiApplication::mouseButtons() == Qt::NoButton)
            Guard([&] { (this->*handler)(); });
    });
}

// Every user-facing slot runs through Guard. LookupFailed only displays its message, so it needs
// no wrapping.
void TBrowseForm::ConnectHandlers()
{
    ConnectListClick(ServiceListBox, &TBrowseForm::ServiceListBoxClick);
    ConnectListClick(DomainListBox, &TBrowseForm::DomainListBoxClick);
    ConnectListClick(ChooserListBox, &TBrowseForm::ChooserListBoxClick);
    ConnectListClick(TCPReceive, &TBrowseForm::TCPReceiveClick);
    connect(LaunchButton, &QPushButton::clicked, this, [this] { Guard([&] { LaunchButtonClick(); }); });

    // The legacy sweep starts the first time the Legacy Discovery tab is shown, not at startup.
    connect(PageControl, &QTabWidget::currentChanged, this, [this](int index) {
        if (PageControl->widget(index) == TabSheet4)
            Guard([&] { TabSheet4Show(); });
    });
    connect(BitBtn1, &QPushButton::clicked, this, [this] { Guard([&] { BitBtn1Click(); }); });
    connect(Button1, &QPushButton::clicked, this, [this] { Guard([&] { Button1Click(); }); });
    connect(&DiscoTimer, &QTimer::timeout, this, [this] { Guard([&] { DiscoTimerTimer(); }); });
    connect(&HttpTimer, &QTimer::timeout, this, [this] { Guard([&] { HttpTimerTimer(); }); });
    connect(&WSocketHttp, &TcpClient::SessionConnected, this, [this](int e) { Guard([&] { WSocketHttpSessionConnected(e); }); });
    connect(&WSocketHttp, &TcpClient::SessionClosed, this, [this](int e) { Guard([&] { WSocketHttpSessionClosed(e); }); });

    connect(UDPSendBtn, &QPushButton::clicked, this, [this] { Guard([&] { UDPSendBtnClick(); }); });

    connect(TCPConnectBtn, &QPushButton::clicked, this, [this] { Guard([&] { TCPConnectBtnClick(); }); });
    connect(&WSocket, &TcpClient::SessionConnected, this, [this](int e) { Guard([&] { WSocketSessionConnected(e); }); });
    connect(&WSocket, &TcpClient::SessionClosed, this, [this](int e) { Guard([&] { WSocketSessionClosed(e); }); });
    connect(&WSocket, &TcpClient::DataAvailable, this, [this](int e) { Guard([&] { WSocketDataAvailable(e); }); });
    connect(&WSocket, &TcpClient::LookupFailed, this, [this](const QString &message) { m_ui.ShowError(message); });
    // textChanged fires for typing and also for setText, so choosing from a combo box recomposes
    // the message through the same path. The key filter on these fields only rejects characters.
    for (QLineEdit *edit : {Command, Type, Data}) {
        connect(edit, &QLineEdit::textChanged, this, [this] { Guard([&] { CommandChange(); }); });
        edit->installEventFilter(this);
    }
    // activated fires only for user choices, so the setCurrentIndex(-1) calls in
    // FillMessageChoices write nothing into Command or Type.
    connect(CmdComboBox, &QComboBox::activated, this, [this] { Guard([&] { CmdComboBoxChange(); }); });
    connect(TypeComboBox, &QComboBox::activated, this, [this] { Guard([&] { TypeComboBoxChange(); }); });
    connect(TCPSendBtn, &QPushButton::clicked, this, [this] { Guard([&] { TCPSendBtnClick(); }); });
    connect(CheckBoxASCII, &QCheckBox::clicked, this, [this] { Guard([&] { CheckBoxASCIIClick(); }); });
}

// Returning true consumes an event. CommandKeyPress answers true for keys it allows, so the result
// is inverted: a rejected key is eaten before the line edit sees it.
bool TBrowseForm::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && (watched == Command || watched == Type || watched == Data))
        return !CommandKeyPress(static_cast<QKeyEvent *>(event));
    if (watched == ListView1->viewport() && event->type() == QEvent::MouseButtonRelease) {
        // A click on the empty part of the list leaves no row selected.
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (!ListView1->itemAt(mouse->position().toPoint()))
            ListView1->clearSelection();
        // The release is not consumed; the base filter returns false, so the view still handles it
        // normally.
        Guard([&] { ListView1Click(); });
    }
    return QWidget::eventFilter(watched, event);
}

// UiServices hears about the window only on its first show; FormShow runs on every show.
void TBrowseForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_shownOnce) {
        m_shownOnce = true;
        m_ui.WindowShown();
    }
    FormShow();
}

void TBrowseForm::FormShow()
{
}

// Shows both messaging tabs and rebuilds the service list so the catalogue can include its
// factory-mode entries.
void TBrowseForm::EnableFactoryMode()
{
    m_factoryMode = true;
    PageControl->setTabVisible(PageControl->indexOf(TabSheet2), true);
    PageControl->setTabVisible(PageControl->indexOf(TabSheet3), m_factoryMode);
    BuildServiceCatalogue();
}

// Returns the row of the first selected item, or -1 when nothing is selected; callers treat -1 as
// "no choice" and stop.
int TBrowseForm::ChosenRow(const QListWidget *list) const
{
    const QList<QListWidgetItem *> selected = list->selectedItems();
    return selected.isEmpty() ? -1 : list->row(selected.first());
}

// ---------------------------------------------------------------------------------------------
// Service catalogue and "Bonjour" page

void TBrowseForm::BuildServiceCatalogue()
{
    // The counter keeps the list clear and the default-row selection from reaching
    // ServiceListBoxClick through currentChanged.
    ++m_programmaticSelection;
    ServiceListBox->clear();
    ServiceTypes = ServiceCatalogue(m_factoryMode);
    for (const ServiceTypeInfo &info : ServiceTypes) {
        // Inserted in catalogue order; entry i is always ServiceTypes[i].
        ServiceListBox->insertItem(ServiceListBox->count(), info.Description);
        // If several entries count as default, the last one stays selected, since each match moves
        // the current row.
        if (IsDefaultServiceType(info))
            ServiceListBox->setCurrentRow(ServiceListBox->count() - 1);
    }
    --m_programmaticSelection;
}

// Any service change tears down the running browse and clears results first; StopBrowse also
// resets BrowseActive so StartBrowse does not return early. The browse begins only when both a
// service and a domain are chosen. The domain is passed as the raw bytes stored with the item, not
// its displayed text.
void TBrowseForm::ServiceListBoxClick()
{
    StopBrowse();
    const int s = ChosenRow(ServiceListBox);
    const int d = ChosenRow(DomainListBox);
    if (s < 0 || d < 0)
        return;
    const ServiceTypeInfo &info = ServiceTypes[size_t(s)];
    LaunchButton->setVisible(info.Launchable);
    StartBrowse(info.BrowseType(), DomainListBox->item(d)->data(Qt::UserRole).toByteArray());
}

// A new domain means browsing the same service type again in that domain.
void TBrowseForm::DomainListBoxClick()
{
    ServiceListBoxClick();
}

// Resolves the chosen result in the chosen service type and domain, clearing the old target, IPv4
// and port first so stale values never show beside a new name. Resolve uses ServiceType, while
// browsing used BrowseType().
void TBrowseForm::ChooserListBoxClick()
{
    const int r = ChosenRow(ChooserListBox);
    if (r < 0)
        return;
    const int s = ChosenRow(ServiceListBox);
    const int d = ChosenRow(DomainListBox);
    if (s < 0 || d < 0)
        return;
    ClearResolvedFields();
    StartResolve(ChooserListBox->item(r)->data(Qt::UserRole).toByteArray(), ServiceTypes[size_t(s)].ServiceType,
                 DomainListBox->item(d)->data(Qt::UserRole).toByteArray());
}

// All three choices must exist, matching what was browsed and resolved; a URL that fails validity
// is silently not opened.
void TBrowseForm::LaunchButtonClick()
{
    const int s = ChosenRow(ServiceListBox);
    if (s < 0 || ChosenRow(DomainListBox) < 0 || ChosenRow(ChooserListBox) < 0)
        return;
    // The host comes from the network: only a well-formed host and port make a URL, so that
    // no reply can point Launch at another scheme, path or a local file.
    const QUrl url = LaunchUrl(ServiceTypes[size_t(s)].UrlScheme, TargetEdit->text(), PortEdit->text());
    if (url.isValid())
        m_ui.OpenUrl(url);
}

// The display text is decoded as UTF-8, while the exact bytes from DNS-SD are kept as item data
// for later calls.
void TBrowseForm::AddDomain(const QByteArray &domain)
{
    auto *item = new QListWidgetItem(QString::fromUtf8(domain));
    item->setData(Qt::UserRole, domain);
    DomainListBox->addItem(item);
}

// Picks the first domain without triggering the click handler, then calls ServiceListBoxClick
// directly, so the browse starts exactly once. With no domains at all, ServiceListBoxClick only
// stops any browse and returns.
void TBrowseForm::EnsureDomainChosen()
{
    if (ChosenRow(DomainListBox) >= 0)
        return;
    if (DomainListBox->count() > 0) {
        ++m_programmaticSelection;
        DomainListBox->setCurrentRow(0);
        --m_programmaticSelection;
    }
    ServiceListBoxClick();
}

// A binary search for the first entry that sorts after the new name. Example with "alpha", "Beta",
// "delta" and new "beta": mid 1 compares equal, so lo becomes 2; mid 2 "delta" sorts after, so hi
// becomes 2; the new entry goes in at row 2, after "Beta".
void TBrowseForm::AddResult(const QByteArray &name)
{
    const QString text = QString::fromUtf8(name);
    // Sorted without regard to case; an equal name goes after those already listed.
    int lo = 0, hi = ChooserListBox->count();
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (QString::compare(ChooserListBox->item(mid)->text(), text, Qt::CaseInsensitive) <= 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    auto *item = new QListWidgetItem(text);
    item->setData(Qt::UserRole, name);
    // Inserting can move the current row, which must not start a resolve.
    ++m_programmaticSelection;
    ChooserListBox->insertItem(lo, item);
    --m_programmaticSelection;
}

// Only the first entry matching case-insensitively is removed; an unknown name changes nothing.
void TBrowseForm::RemoveResult(const QByteArray &name)
{
    const QString text = QString::fromUtf8(name);
    for (int row = 0; row < ChooserListBox->count(); ++row) {
        if (QString::compare(ChooserListBox->item(row)->text(), text, Qt::CaseInsensitive) != 0)
            continue;
        const bool wasChosen = row == ChosenRow(ChooserListBox);
        if (wasChosen)
            ClearResolvedFields();
        ++m_programmaticSelection;
        delete ChooserListBox->takeItem(row);
        // A removed chosen entry leaves nothing chosen, not its neighbour.
        if (wasChosen) {
            ChooserListBox->setCurrentRow(-1);
            ChooserListBox->clearSelection();
        }
        --m_programmaticSelection;
        return;
    }
}

void TBrowseForm::ClearResults()
{
    ++m_programmaticSelection;
    ChooserListBox->clear();
    --m_programmaticSelection;
}

// The resolved port is copied to the TCP page only while its "Copy from Bonjour" box is checked;
// the UDP page has a fixed port, so nothing is copied there.
void TBrowseForm::ShowResolvedService(const QByteArray &hostName, quint16 port)
{
    TargetEdit->setText(QString::fromUtf8(hostName));
    PortEdit->setText(QString::number(port));
    if (CheckBoxCopy2->isChecked())
        TCPPort->setText(PortEdit->text());
}

// Each messaging page takes the address only when its own copy box is checked.
void TBrowseForm::ShowAddress(const QString &dottedQuad)
{
    IPv4Edit->setText(dottedQuad);
    if (CheckBoxCopy->isChecked())
        UDPHost->setText(dottedQuad);
    if (CheckBoxCopy2->isChecked())
        TCPServer->setText(dottedQuad);
}

void TBrowseForm::ClearResolvedFields()
{
    TargetEdit->clear();
    PortEdit->clear();
    IPv4Edit->clear();
}

// ---------------------------------------------------------------------------------------------
// DNS-SD operations

int TBrowseForm::StartDomainEnumeration()
{
    // The first callback takes each domain result; the second runs DomainEvent, which calls
    // ProcessResult and drops the reference when that fails, ending enumeration. The returned code
    // is ignored by the constructor.
    return m_dnssd.EnumerateDomains(
        DomainRef, DnsSd::BrowseDomains,
        [this](quint32 flags, quint32 index, int error, const QByteArray &domain) { DomainCallback(flags, index, error, domain); },
        [this] { Guard([&] { DomainEvent(); }); });
}

// A second browse is refused while one is active. BrowseActive is set only when the call succeeded
// and produced a reference, so after a failed start the next click tries again.
void TBrowseForm::StartBrowse(const QByteArray &type, const QByteArray &domain)
{
    if (BrowseActive)
        return;
    ClearResults();
    const int error = m_dnssd.Browse(
        BrowseRef, type, domain,
        [this](quint32 flags, quint32 index, int err, const QByteArray &name, const QByteArray &t, const QByteArray &d) {
            BrowserCallback(flags, index, err, name, t, d);
        },
        [this] { Guard([&] { BrowseEvent(); }); });
    BrowseActive = error == DnsSd::NoError && BrowseRef;
}

void TBrowseForm::ReleaseBrowse()
{
    BrowseRef.reset();
    BrowseActive = false;
}

// Results and resolved fields are cleared even when no browse was running.
void TBrowseForm::StopBrowse()
{
    if (BrowseActive)
        ReleaseBrowse();
    ClearResults();
    ClearResolvedFields();
}

// Dropping the previous reference first leaves one resolve outstanding, so a late answer for an
// earlier choice cannot overwrite the new one.
void TBrowseForm::StartResolve(const QByteArray &name, const QByteArray &type, const QByteArray &domain)
{
    ResolveRef.reset();
    m_dnssd.Resolve(
        ResolveRef, name, type, domain,
        [this](quint32 flags, quint32 index, int error, const QByteArray &full, const QByteArray &host, quint16 port) {
            ResolveCallback(flags, index, error, full, host, port);
        },
        [this] { Guard([&] { ResolveEvent(); }); });
}

// As in StartResolve, only the latest host lookup stays live.
void TBrowseForm::StartAddressLookup(const QByteArray &hostName)
{
    AddressRef.reset();
    m_dnssd.GetAddrInfo(
        AddressRef, hostName,
        [this](quint32 flags, quint32 index, int error, const QByteArray &host, const sockaddr *address, quint32 ttl) {
            AddressCallback(flags, index, error, host, address, ttl);
        },
        [this] { Guard([&] { AddressEvent(); }); });
}

// A processing failure ends the browse through ReleaseBrowse, which also clears BrowseActive so
// the next choice can browse again.
void TBrowseForm::BrowseEvent()
{
    if (BrowseRef && BrowseRef->ProcessResult() != DnsSd::NoError)
        ReleaseBrowse();
}

void TBrowseForm::DomainEvent()
{
    if (DomainRef && DomainRef->ProcessResult() != DnsSd::NoError)
        DomainRef.reset();
}

void TBrowseForm::ResolveEvent()
{
    if (ResolveRef && ResolveRef->ProcessResult() != DnsSd::NoError)
        ResolveRef.reset();
}

void TBrowseForm::AddressEvent()
{
    if (AddressRef && AddressRef->ProcessResult() != DnsSd::NoError)
        AddressRef.reset();
}

// Only an exact Add flag adds a domain, but every error-free result, removals included, goes on to
// EnsureDomainChosen.
void TBrowseForm::DomainCallback(quint32 flags, quint32, int error, const QByteArray &domain)
{
    if (error != DnsSd::NoError)
        return;
    if (flags == DnsSd::Add)
        AddDomain(domain);
    EnsureDomainChosen();
}

void TBrowseForm::BrowserCallback(quint32 flags, quint32, int error, const QByteArray &name, const QByteArray &,
                                  const QByteArray &)
{
    if (error != DnsSd::NoError)
        return;
    // Any result without the Add bit counts as a removal.
    if (flags & DnsSd::Add)
        AddResult(name);
    else
        RemoveResult(name);
}

// The port arrives in network byte order. Port 80 comes as bytes 0x00 0x50, which a little-endian
// host reads as 20480; ntohs turns it back into 80. Each successful resolve then starts an address
// lookup for the target host.
void TBrowseForm::ResolveCallback(quint32, quint32, int error, const QByteArray &, const QByteArray &hostTarget,
                                  quint16 networkPort)
{
    // A failed resolve leaves the result fields empty instead of showing values from an earlier
    // choice.
    if (error != DnsSd::NoError) {
        ClearResolvedFields();
        return;
    }
    ShowResolvedService(hostTarget, ntohs(networkPort));
    StartAddressLookup(hostTarget);
}

void TBrowseForm::AddressCallback(quint32, quint32, int error, const QByteArray &, const sockaddr *address, quint32)
{
    if (error != DnsSd::NoError || !address)
        return;
    const auto *bytes = reinterpret_cast<const unsigned char *>(&reinterpret_cast<const sockaddr_in *>(address)->sin_addr);
    ShowAddress(QStringLiteral("%1.%2.%3.%4").arg(bytes[0]).arg(bytes[1]).arg(bytes[2]).arg(bytes[3]));
}

// ---------------------------------------------------------------------------------------------
// "Legacy Discovery" page

void TBrowseForm::SendSweep()
{
    // Walks interface indices from zero until AddressText has nothing for an index, sending one
    // identity request to each interface's broadcast address.
    for (int i = 0;; ++i) {
        if (!Interfaces->AddressText(i))
            break;
        SendTo(*Interfaces->BroadcastText(i), LegacyDiscovery::IdentityRequest);
    }
}

// TabSheet4Tag at 0 means no sweep series has started. The first show refreshes the interface
// list, sweeps at once, resets the back-off and starts both timers; later visits do nothing until
// Refresh sets the tag back to 0.
void TBrowseForm::TabSheet4Show()
{
    if (TabSheet4Tag != 0)
        return;
    Interfaces->Refresh();
    TabSheet4Tag = 1;
    SendSweep();
    if (DiscoTimer.interval() != DiscoveryFirstInterval)
        DiscoTimer.setInterval(DiscoveryFirstInterval);
    if (!DiscoTimer.isActive())
        DiscoTimer.start();
    if (!HttpTimer.isActive())
        HttpTimer.start();
}

// The interval doubles after each sweep: 1000, 2000, 4000, 8000 ms, and after the fourth timed
// sweep it reaches 16000 and the timer stops. Counting the sweep in TabSheet4Show, that makes five
// sweeps over about 15 seconds.
void TBrowseForm::DiscoTimerTimer()
{
    SendSweep();
    DiscoTimer.setInterval(DiscoTimer.interval() * 2);
    if (DiscoTimer.interval() >= DiscoveryLastInterval)
        DiscoTimer.stop();
}

// Clears rows and discovery state, then reruns TabSheet4Show with the tag reset, which restarts
// the back-off series.
void TBrowseForm::BitBtn1Click()
{
    ListView1->clear();
    Discovery.Clear();
    // A probe still under way belongs to the old list and must mark no row of the new one.
    ProbeCursor.reset();
    TabSheet4Tag = 0;
    TabSheet4Show();
}

// Each datagram is handed on with the sender as text, the current interface list and the arrival
// time.
void TBrowseForm::UDPServer1UDPRead(const QByteArray &datagram, const QHostAddress &sender)
{
    Discovery.HandleDatagram(datagram, sender.toString(), *Interfaces, QTime::currentTime());
}

// When the 501st line arrives, the oldest line is deleted, so the log keeps the newest 500.
void TBrowseForm::AppendLogLine(const QString &line)
{
    UDPReceive->addItem(line);
    if (UDPReceive->count() > ReceiveLogLimit)
        delete UDPReceive->takeItem(0);
}

// The serial and web-server cells start empty and are filled later; the returned row index is how
// callers address the row afterwards.
int TBrowseForm::AddDeviceRow(const QString &product, const QString &address)
{
    auto *item = new QTreeWidgetItem(QStringList{product, QString(), address, QString()});
    ListView1->addTopLevelItem(item);
    return ListView1->indexOfTopLevelItem(item);
}

void TBrowseForm::SetSerialText(int row, const QString &serial)
{
    // A row that no longer exists, for example after Refresh cleared the list, is ignored.
    if (QTreeWidgetItem *item = ListView1->topLevelItem(row))
        item->setText(ColSerial, serial);
}

void TBrowseForm::SendTo(const QString &address, const QByteArray &datagram)
{
    UDPServer.Send(QHostAddress(address), DiscoveryPort, datagram);
}

// Runs every 100 ms and starts at most one probe, and none while one is in flight. The first
// unprobed product is marked probed before connecting, so it is never tried twice, and its index
// is kept in ProbeCursor. A product without an address is marked and skipped, and the next tick
// moves on.
void TBrowseForm::HttpTimerTimer()
{
    if (HttpProbeBusy)
        return;
    for (size_t i = 0; i < Products.size(); ++i) {
        ProductID &device = Products[i];
        if (device.Probed)
            continue;
        device.Probed = true;
        ProbeCursor = i;
        if (device.IPAddress.isEmpty())
            return;
        HttpProbeBusy = true;
        // The probe only tests whether port 80 accepts a TCP connection; no request is sent.
        WSocketHttp.SetPort(QStringLiteral("80"));
        WSocketHttp.SetAddress(device.IPAddress);
        try {
            WSocketHttp.Connect();
        } catch (...) {
            HttpProbeBusy = false;   // no attempt, so no close will end the probe
            throw;
        }
        return;
    }
}

// A connect report with no probe in flight is ignored. Error 0 means the port accepted, so the
// device gets its web-server flag and mark. ProbeCursor is checked against Products because
// Refresh may have reset it meanwhile. The socket is closed either way; the busy flag clears only
// when SessionClosed arrives.
void TBrowseForm::WSocketHttpSessionConnected(int error)
{
    if (!HttpProbeBusy)
        return;
    if (error == 0 && ProbeCursor && *ProbeCursor < Products.size()) {
        ProductID &device = Products[*ProbeCursor];
        device.WebServer = true;
        if (QTreeWidgetItem *item = ListView1->topLevelItem(device.ListIndex))
            item->setText(ColWebServer, WebServerMark);
    }
    WSocketHttp.Close();
}

// The close of a probe session frees HttpTimerTimer to start the next probe.
void TBrowseForm::WSocketHttpSessionClosed(int)
{
    HttpProbeBusy = false;
}

void TBrowseForm::WSocketHttpSocksError(int)
{
}

// The Launch button shows only for a selected row whose Webserver cell holds the mark; a click on
// empty space clears the selection first and hides it.
void TBrowseForm::ListView1Click()
{
    QTreeWidgetItem *item = ListView1->currentItem();
    if (!item || !item->isSelected()) {
        Button1->setVisible(false);
        return;
    }
    Button1->setVisible(item->text(ColWebServer) == WebServerMark);
}

// The address column is used as a strict host, so text that is not a valid host yields an invalid
// URL and nothing opens.
void TBrowseForm::Button1Click()
{
    QTreeWidgetItem *item = ListView1->currentItem();
    if (!item || !item->isSelected())
        return;
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(item->text(ColAddress), QUrl::StrictMode);
    if (url.isValid())
        m_ui.OpenUrl(url);
}

// ---------------------------------------------------------------------------------------------
// "Basic Messaging" page

void TBrowseForm::SendDatagramTo(const QString &host, const QByteArray &datagram)
{
    // A literal IPv4 address is sent straight away to DiscoveryPort; anything else is treated as a
    // host name.
    QHostAddress address;
    if (address.setAddress(host) && address.protocol() == QAbstractSocket::IPv4Protocol) {
        UDPServer.Send(address, DiscoveryPort, datagram);
        return;
    }
    // Blank input throws, and Guard in the calling slot shows the message.
    if (host.trimmed().isEmpty())
        throw std::runtime_error("No destination address given");
    // A name is looked up without holding the window; the datagram leaves once it resolves.
    QHostInfo::lookupHost(host, this, [this, host, datagram](const QHostInfo &info) {
        Guard([&] {
            for (const QHostAddress &candidate : info.addresses()) {
                if (candidate.protocol() == QAbstractSocket::IPv4Protocol) {
                    UDPServer.Send(candidate, DiscoveryPort, datagram);
                    return;
                }
            }
            const QString reason = info.error() == QHostInfo::NoError ? QStringLiteral("no IPv4 address") : info.errorString();
            throw std::runtime_error(QStringLiteral("Cannot resolve host '%1': %2").arg(host, reason).toStdString());
        });
    });
}

// An empty message is not sent at all, even with CRLF checked.
void TBrowseForm::UDPSendBtnClick()
{
    QString text = UDPMessage->text();
    if (text.isEmpty())
        return;
    if (CheckBoxCRLF->isChecked())
        text += QStringLiteral("\r\n");
    SendDatagramTo(UDPHost->text(), SevenBitAscii(text));
}

// ---------------------------------------------------------------------------------------------
// "Messaging" page

void TBrowseForm::FillMessageChoices()
{
    // Each entry's code is stored as item data; choosing an entry writes that code as hex into the
    // matching field through Hex4 or Hex2.
    static const std::pair<const char *, int> commands[] = {{"DWN", 1}, {"UID", 2}, {"SER", 3}, {"VER", 4}, {"WSN", 5}, {"TST", 6}};
    static const std::pair<const char *, int> types[] = {{"SET", 0}, {"GET", 1}, {"REPLY", 2}, {"ERR", 3}, {"ACK", 4}, {"LOOP", 5}};
    for (const auto &[name, code] : commands)
        CmdComboBox->addItem(QString::fromLatin1(name), code);
    for (const auto &[name, code] : types)
        TypeComboBox->addItem(QString::fromLatin1(name), code);
    // No entry starts chosen, so Command and Type start empty and the first composition fails
    // until the user fills them in.
    CmdComboBox->setCurrentIndex(-1);
    TypeComboBox->setCurrentIndex(-1);
}

// WSocketTag 1 means a session is up, and the button then acts as Disconnect. Otherwise it
// connects with the entered port and address; the status text and button caption change only when
// the session signals arrive.
void TBrowseForm::TCPConnectBtnClick()
{
    if (WSocketTag == 1) {
        WSocket.Close();
        return;
    }
    WSocket.SetPort(TCPPort->text());
    WSocket.SetAddress(TCPServer->text());
    WSocket.Connect();
}

// Recomposing here enables Send at once if the current fields already form a message.
void TBrowseForm::WSocketSessionConnected(int)
{
    StatusBar->showMessage(QStringLiteral("Connected"));
    TCPConnectBtn->setText(QStringLiteral("Disconnect"));
    WSocketTag = 1;
    CommandChange();
}

// Recomposing with WSocketTag at 0 disables Send.
void TBrowseForm::WSocketSessionClosed(int)
{
    StatusBar->showMessage(QStringLiteral("Closed"));
    TCPConnectBtn->setText(QStringLiteral("Connect"));
    WSocketTag = 0;
    CommandChange();
}

// Each notification reads at most ReceiveBufferSize bytes and decodes whatever one Receive returns
// as a single frame. A read returning zero or less adds nothing.
void TBrowseForm::WSocketDataAvailable(int)
{
    char buffer[ReceiveBufferSize];
    const qint64 count = WSocket.Receive(buffer, ReceiveBufferSize);
    if (count <= 0)
        return;
    RxMessages->Append(DecodeFrame(buffer, count, QDateTime::currentDateTime()));
    // The selection is cleared after each new message, so the detail pane no longer matches any
    // selected row.
    TCPReceive->selectionModel()->clear();
}

void TBrowseForm::WSocketSocksError(int)
{
}

// TxMessage is rebuilt from the three fields on every change; TCPSendBtnClick sends exactly this
// value. Send needs both a message that composes and an open session.
void TBrowseForm::CommandChange()
{
    if (ComposeMessage(Command->text(), Type->text(), Data->text(), TxMessage)) {
        Length->setText(Hex4(TxMessage.Len));
        Checksum->setText(Hex2(TxMessage.Sum));
        TCPSendBtn->setEnabled(WSocketTag == 1);
    } else {
        TCPSendBtn->setEnabled(false);
    }
}

// Returns true for keys the field may receive: non-character keys, Control or Meta shortcuts, hex
// digits in either case, and backspace (character 8). For example, 'a' and '7' pass while 'G' and
// space are rejected.
bool TBrowseForm::CommandKeyPress(QKeyEvent *event)
{
    const QString text = event->text();
    if (text.isEmpty())
        return true;   // not a character: cursor keys and the like
    // Shortcuts such as paste are commands, not typed characters; what they paste is checked
    // when it is converted.
    if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))
        return true;
    const QChar c = text.front();
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f') || c == QChar(8);
}

// A cleared combo box (index -1) leaves the field untouched; the setText call triggers
// CommandChange through textChanged.
void TBrowseForm::CmdComboBoxChange()
{
    if (CmdComboBox->currentIndex() >= 0)
        Command->setText(Hex4(quint16(CmdComboBox->currentData().toInt())));
}

void TBrowseForm::TypeComboBoxChange()
{
    if (TypeComboBox->currentIndex() >= 0)
        Type->setText(Hex2(quint8(TypeComboBox->currentData().toInt())));
}

// Sends the message last composed by CommandChange; the button is enabled only while that
// composition succeeded and the session is up.
void TBrowseForm::TCPSendBtnClick()
{
    WSocket.Send(EncodeFrame(TxMessage));
}

void TBrowseForm::TCPReceiveClick()
{
    // Selection is single, so the loop fills the detail pane for at most one message.
    const QModelIndexList selected = TCPReceive->selectionModel()->selectedRows();
    for (const QModelIndex &index : selected) {
        const VntMsg &msg = RxMessages->At(index.row());
        CheckBox1->setChecked(msg.Flags & VntMsg::Truncated);
        CheckBox2->setChecked(msg.Flags & VntMsg::HeaderLengthError);
        RxCommand->setText(Hex4(msg.Cmd));
        RxType->setText(Hex2(msg.MsgType));
        RxLength->setText(Hex4(msg.Len));
        RxChecksum->setText(Hex2(msg.Sum));
        // The stored checksum is compared with the recomputed one, and a mismatch paints the field
        // red.
        if (msg.Sum != msg.CalcSum) {
            QPalette mismatch = RxChecksum->palette();
            mismatch.setColor(QPalette::Base, Qt::red);
            RxChecksum->setPalette(mismatch);
        } else {
            RxChecksum->setPalette(QPalette());   // back to the window's own colours
        }
        ShowRxData(msg);
    }
}

// Redraws the chosen message's data in the newly chosen hex or ASCII form; with nothing selected
// it does nothing.
void TBrowseForm::CheckBoxASCIIClick()
{
    const QModelIndexList selected = TCPReceive->selectionModel()->selectedRows();
    for (const QModelIndex &index : selected)
        ShowRxData(RxMessages->At(index.row()));
}

void TBrowseForm::ShowRxData(const VntMsg &msg)
{
    // RxDataLines builds the lines for the chosen form, and they are shown one per text line.
    RxData->setPlainText(RxDataLines(msg, CheckBoxASCII->isChecked()).join(u'\n'));
}
