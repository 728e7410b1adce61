/*
 * Starts the program. It picks desktop or file-recording dialogs by VSD_UI_RECORD, refuses a
 * second instance, builds the Avahi DNS-SD service and the window, applies the factory option
 * count and runs the event loop. The Application subclass wraps each event delivery in a try block
 * and reports escaped exceptions through a UiServices pointer that main sets only while the event
 * loop runs.
 */
#include "AvahiDnsSd.h"
#include "MainForm.h"
#include "SingleInstance.h"
#include "StartupArgs.h"
#include "UiServices.h"

#include <QApplication>

#include <exception>

namespace {

// Qt must never see an exception leave a handler; the window's handlers catch their own, and
// this catches anything that slipped past them.
class Application final : public QApplication
{
public:
    // Keeps a reference to main's pointer, so the later assignments in main take effect here.
    Application(int &argc, char **argv, UiServices *&ui) : QApplication(argc, argv), m_ui(ui) {}

    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception &e) {
            if (m_ui)
                m_ui->ShowError(QString::fromUtf8(e.what()));
        } catch (...) {
            if (m_ui)
                m_ui->ShowError(QString());
        }
        // After a caught exception the event counts as not handled.
        return false;
    }

private:
    UiServices *&m_ui;
};

} // namespace

int main(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    // Null outside the event loop, so notify shows nothing then, and exceptions from building the
    // service or the window reach main's own catch instead.
    UiServices *uiForNotify = nullptr;
    Application app(argc, argv, uiForNotify);
    QApplication::setApplicationName(QStringLiteral("Vantrel Service Discovery"));

    const QString record = qEnvironmentVariable("VSD_UI_RECORD");
    const std::unique_ptr<UiServices> ui = record.isEmpty() ? MakeDesktopUi() : MakeRecordingUi(record);

    SingleInstanceGuard guard;
    // Only AlreadyRunning stops the program; Unavailable runs it without the lock.
    if (guard.Acquire() == SingleInstanceGuard::Result::AlreadyRunning) {
        ui->ShowInformation(QStringLiteral("Application is already running."));
        return 0;
    }

    try {
        DnsSd::AvahiService dnssd;
        TBrowseForm form(*ui, dnssd);
        const int factory = FactoryOptionCount(ArgumentText(arguments));
        for (int i = 0; i < factory; ++i)
            form.EnableFactoryMode();
        uiForNotify = ui.get();
        form.show();
        QApplication::exec();
        // Cleared before form and dnssd are destroyed at the end of the try block; ui itself lives
        // until main returns.
        uiForNotify = nullptr;
    } catch (const std::exception &e) {
        ui->ShowError(QString::fromUtf8(e.what()));
    } catch (...) {
        ui->ShowError(QString());
    }
    return 0;
}
