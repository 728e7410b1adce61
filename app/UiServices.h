#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>

class QWidget;

// Everything the program shows in a dialog of its own or hands to the desktop. Tests put a
// recording implementation in place, so no test ever waits on a modal box.
class UiServices
{
public:
    virtual ~UiServices() = default;

    // The error display: one error box with the message; the program carries on.
    virtual void ShowError(const QString &message) = 0;
    // An information dialog with one OK button.
    virtual void ShowInformation(const QString &text) = 0;
    // A plain message box: caption, text, one OK button, no icon.
    virtual void ShowMessageBox(const QString &text, const QString &caption) = 0;
    // Hands a URL to the desktop's handler for its scheme. The outcome is not reported.
    virtual void OpenUrl(const QUrl &url) = 0;
    // The main window has been shown.
    virtual void WindowShown() {}
};

// The error display's text: like the message display of the platform the program comes from,
// it ends a message with a full stop unless it ends in one already.
QString ErrorDisplayText(const QString &message);

// The desktop's dialogs and URL handler.
std::unique_ptr<UiServices> MakeDesktopUi();

// Writes one line per dialog or URL to a file instead of showing anything: the form in which
// test drivers and benchmarks run the program. Each line is kind, caption and text, separated
// by tabs, with tabs and line breaks inside the text escaped.
std::unique_ptr<UiServices> MakeRecordingUi(const QString &path);

// Keeps what would have been shown, for tests inside one process.
class RecordingUi : public UiServices
{
public:
    void ShowError(const QString &message) override { Events.append(QStringLiteral("error: ") + ErrorDisplayText(message)); }
    void ShowInformation(const QString &text) override { Events.append(QStringLiteral("information: ") + text); }
    void ShowMessageBox(const QString &text, const QString &caption) override
    {
        Events.append(QStringLiteral("messagebox: ") + caption + QStringLiteral(": ") + text);
    }
    void OpenUrl(const QUrl &url) override { Opened.append(url.toString(QUrl::FullyEncoded)); }

    QStringList Events;
    QStringList Opened;
};
