/*
 * Declares the program's main window, which carries four tab pages: DNS-SD browsing ("Bonjour"),
 * legacy device discovery, plain UDP messaging and framed TCP messaging. DNS-SD work goes through
 * the injected DnsSd::Service and the four operation handles below. Legacy discovery is handed to
 * the LegacyDiscovery member, which reports back through the privately inherited DiscoveryView
 * interface. Every dialog goes through the injected UiServices, so the window can run with nothing
 * shown on screen.
 */
#pragma once

#include "DnsSd.h"
#include "IPInterfaceList.h"
#include "LegacyDiscovery.h"
#include "ServiceCatalogue.h"
#include "TcpClient.h"
#include "UdpEndpoint.h"
#include "VntMsg.h"

#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

// Forward declarations are enough here because the form refers to these types only through
// pointers or references.
class QAbstractItemView;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QListView;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QTreeWidget;
class RxMessageModel;
class UiServices;

// The program's one window. It owns every control, component and piece of state; its handlers
// are short and hand the work to the subsystem classes.
class TBrowseForm : public QWidget, private DiscoveryView
{
    Q_OBJECT
public:
    static constexpr quint16 DiscoveryPort = 31780;

    // Binds the UDP endpoint; throws std::runtime_error when the port cannot be had.
    TBrowseForm(UiServices &ui, DnsSd::Service &dnssd, QWidget *parent = nullptr);
    ~TBrowseForm() override;

    // main calls this once for each factory option it counts, before the window is shown, so it
    // can run more than once.
    void EnableFactoryMode();
    bool FactoryMode() const { return m_factoryMode; }

    // Start-up and pages.
    void FormShow();
    void BuildServiceCatalogue();
    void FillMessageChoices();

    // "Bonjour" page: user events and page operations.
    void ServiceListBoxClick();
    void DomainListBoxClick();
    void ChooserListBoxClick();
    void LaunchButtonClick();
    void AddDomain(const QByteArray &domain);
    void EnsureDomainChosen();
    void AddResult(const QByteArray &name);
    void RemoveResult(const QByteArray &name);
    void ClearResults();
    void ShowResolvedService(const QByteArray &hostName, quint16 port);
    void ShowAddress(const QString &dottedQuad);
    void ClearResolvedFields();

    // DNS-SD operations, their readiness events and their reply handlers.
    int StartDomainEnumeration();
    void StartBrowse(const QByteArray &type, const QByteArray &domain);
    void StopBrowse();
    void StartResolve(const QByteArray &name, const QByteArray &type, const QByteArray &domain);
    void StartAddressLookup(const QByteArray &hostName);
    void BrowseEvent();
    void DomainEvent();
    void ResolveEvent();
    void AddressEvent();
    void DomainCallback(quint32 flags, quint32 interfaceIndex, int error, const QByteArray &domain);
    void BrowserCallback(quint32 flags, quint32 interfaceIndex, int error, const QByteArray &name,
                         const QByteArray &type, const QByteArray &domain);
    void ResolveCallback(quint32 flags, quint32 interfaceIndex, int error, const QByteArray &fullName,
                         const QByteArray &hostTarget, quint16 networkPort);
    void AddressCallback(quint32 flags, quint32 interfaceIndex, int error, const QByteArray &hostName,
                         const struct sockaddr *address, quint32 ttl);

    // "Legacy Discovery" page.
    void TabSheet4Show();
    void DiscoTimerTimer();
    void BitBtn1Click();
    void UDPServer1UDPRead(const QByteArray &datagram, const QHostAddress &sender);
    void HttpTimerTimer();
    void WSocketHttpSessionConnected(int error);
    void WSocketHttpSessionClosed(int error);
    void WSocketHttpSocksError(int error);
    void ListView1Click();
    void Button1Click();

    // "Basic Messaging" page.
    void UDPSendBtnClick();

    // "Messaging" page.
    void TCPConnectBtnClick();
    void WSocketSessionConnected(int error);
    void WSocketSessionClosed(int error);
    void WSocketDataAvailable(int error);
    void WSocketSocksError(int error);
    void CommandChange();
    bool CommandKeyPress(QKeyEvent *event);   // false: the character is discarded
    void CmdComboBoxChange();
    void TypeComboBoxChange();
    void TCPSendBtnClick();
    void TCPReceiveClick();
    void CheckBoxASCIIClick();
    void ShowRxData(const VntMsg &msg);

    // State, under the names the rest of the program knows them by.
    std::vector<ServiceTypeInfo> ServiceTypes;
    RxMessageModel *RxMessages = nullptr;
    VntMsg TxMessage;
    std::unique_ptr<IPInterfaceList> Interfaces;
    // Built with the form as its DiscoveryView; because that base is private, only the form can
    // hand out this reference. Members are built in declaration order, so at this point the
    // members declared later, such as UDPServer, WSocket and the timers, do not exist yet.
    LegacyDiscovery Discovery{*this};
    // A reference into Discovery, valid only because Discovery is declared, and so constructed,
    // before it; reordering these two declarations breaks it.
    std::vector<ProductID> &Products = Discovery.Products;
    // One handle for each kind of DNS-SD operation the page starts: domain enumeration, browse,
    // resolve and address lookup.
    DnsSd::OperationRef DomainRef;
    DnsSd::OperationRef BrowseRef;
    DnsSd::OperationRef ResolveRef;
    DnsSd::OperationRef AddressRef;
    bool BrowseActive = false;
    bool HttpProbeBusy = false;
    // Optional, so having no position is distinct from position zero.
    std::optional<size_t> ProbeCursor;
    int TabSheet4Tag = 0;
    int WSocketTag = 0;

    // Controls, under their names.
    QTabWidget *PageControl = nullptr;
    QWidget *TabSheet1 = nullptr, *TabSheet4 = nullptr, *TabSheet2 = nullptr, *TabSheet3 = nullptr;
    QLabel *Label6 = nullptr, *Label5 = nullptr, *Label4 = nullptr, *Label1 = nullptr, *Label3 = nullptr, *Label2 = nullptr;
    QListWidget *ServiceListBox = nullptr, *DomainListBox = nullptr, *ChooserListBox = nullptr;
    QLineEdit *TargetEdit = nullptr, *IPv4Edit = nullptr, *PortEdit = nullptr;
    QPushButton *LaunchButton = nullptr;
    QTreeWidget *ListView1 = nullptr;
    QPushButton *BitBtn1 = nullptr, *Button1 = nullptr;
    QGroupBox *GroupBox4 = nullptr, *GroupBox5 = nullptr, *GroupBox6 = nullptr;
    QLabel *Label7 = nullptr, *Label10 = nullptr, *Label9 = nullptr, *Label8 = nullptr;
    QLineEdit *UDPHost = nullptr, *UDPPort = nullptr, *UDPMessage = nullptr;
    QCheckBox *CheckBoxCopy = nullptr, *CheckBoxCRLF = nullptr;
    QPushButton *UDPSendBtn = nullptr;
    QListWidget *UDPReceive = nullptr;
    QGroupBox *GroupBox2 = nullptr, *GroupBox1 = nullptr, *GroupBox3 = nullptr;
    QLabel *Label11 = nullptr, *Label12 = nullptr, *Label13 = nullptr, *Label14 = nullptr, *Label15 = nullptr,
           *Label16 = nullptr, *Label17 = nullptr, *Label18 = nullptr, *Label19 = nullptr, *Label20 = nullptr,
           *Label21 = nullptr, *Label22 = nullptr, *Label23 = nullptr;
    QLineEdit *TCPServer = nullptr, *TCPPort = nullptr, *Command = nullptr, *Length = nullptr, *Type = nullptr,
              *Checksum = nullptr, *Data = nullptr;
    QCheckBox *CheckBoxCopy2 = nullptr;
    QPushButton *TCPConnectBtn = nullptr, *TCPSendBtn = nullptr;
    QComboBox *CmdComboBox = nullptr, *TypeComboBox = nullptr;
    QListView *TCPReceive = nullptr;
    QLineEdit *RxCommand = nullptr, *RxLength = nullptr, *RxType = nullptr, *RxChecksum = nullptr;
    QPlainTextEdit *RxData = nullptr;
    QCheckBox *CheckBox1 = nullptr, *CheckBoxASCII = nullptr, *CheckBox2 = nullptr;
    QStatusBar *StatusBar = nullptr;

    // Components.
    UdpEndpoint UDPServer;
    TcpClient WSocket;
    TcpClient WSocketHttp;
    QTimer DiscoTimer;
    QTimer HttpTimer;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // DiscoveryView
    void AppendLogLine(const QString &line) override;
    int AddDeviceRow(const QString &product, const QString &address) override;
    void SetSerialText(int row, const QString &serial) override;
    void SendTo(const QString &address, const QByteArray &datagram) override;

    void BuildUi();
    void BuildBonjourPage();
    void BuildLegacyPage();
    void BuildBasicMessagingPage();
    void BuildMessagingPage();
    void ConnectHandlers();
    void ConnectListClick(QAbstractItemView *view, void (TBrowseForm::*handler)());
    void SendSweep();
    void SendDatagramTo(const QString &host, const QByteArray &datagram);
    int ChosenRow(const QListWidget *list) const;
    void ReleaseBrowse();

    // Runs a handler; whatever ends it with an error goes to the error display.
    template <typename F>
    void Guard(F &&handler) noexcept;

    // Not owned: the UiServices and the DnsSd::Service must outlive the form, as they do in main,
    // where both are declared before the form.
    UiServices &m_ui;
    DnsSd::Service &m_dnssd;
    bool m_factoryMode = false;
    bool m_shownOnce = false;
    int m_programmaticSelection = 0;
};
