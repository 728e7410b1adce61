/*
 * Provides the two UiServices implementations behind the factory functions. DesktopUi shows modal
 * plain-text QMessageBoxes and passes valid URLs to QDesktopServices. FileRecordingUi appends one
 * tab-separated, escaped line per event to a file and flushes it at once. Both pass errors through
 * ErrorDisplayText and ignore invalid URLs.
 */
#include "UiServices.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QMessageBox>

namespace {

const QString AppTitle = QStringLiteral("Vantrel Service Discovery");

class DesktopUi final : public UiServices
{
public:
    void ShowError(const QString &message) override
    {
        // Parented to whichever window is active, if any; the information box has no parent, so it
        // also works before the main window exists.
        QMessageBox box(QMessageBox::Critical, AppTitle, ErrorDisplayText(message), QMessageBox::Ok,
                        QApplication::activeWindow());
        // Plain text, so markup inside a message is shown as typed rather than rendered.
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
    void ShowInformation(const QString &text) override
    {
        QMessageBox box(QMessageBox::Information, QStringLiteral("Information"), text, QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
    void ShowMessageBox(const QString &text, const QString &caption) override
    {
        QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, QApplication::activeWindow());
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
    void OpenUrl(const QUrl &url) override
    {
        if (url.isValid())
            QDesktopServices::openUrl(url);
    }
};

class FileRecordingUi final : public UiServices
{
public:
    explicit FileRecordingUi(const QString &path) : m_file(path) { m_file.open(QIODevice::Append | QIODevice::Text); }

    void ShowError(const QString &message) override { Write(QStringLiteral("error"), AppTitle, ErrorDisplayText(message)); }
    void ShowInformation(const QString &text) override { Write(QStringLiteral("information"), QStringLiteral("Information"), text); }
    void ShowMessageBox(const QString &text, const QString &caption) override { Write(QStringLiteral("messagebox"), caption, text); }
    void OpenUrl(const QUrl &url) override
    {
        if (url.isValid())
            Write(QStringLiteral("open"), QString(), url.toString(QUrl::FullyEncoded));
    }
    // Only the recording form overrides this; the desktop form keeps the empty default.
    void WindowShown() override { Write(QStringLiteral("shown"), QString(), QString()); }

private:
    static QString Escape(QString text)
    {
        // Backslashes are doubled first, so the backslashes added by the later replacements are
        // not doubled again: a tab becomes "\t", while a typed backslash followed by "t" becomes
        // "\\t".
        return text.replace(u'\\', QStringLiteral("\\\\")).replace(u'\t', QStringLiteral("\\t")).replace(u'\n', QStringLiteral("\\n"));
    }
    void Write(const QString &kind, const QString &caption, const QString &text)
    {
        m_file.write((kind + u'\t' + Escape(caption) + u'\t' + Escape(text) + u'\n').toUtf8());
        // Flushed after every line, so a test driver reading the file sees each event as soon as
        // it happens.
        m_file.flush();
    }
    QFile m_file;
};

} // namespace

QString ErrorDisplayText(const QString &message)
{
    // A full stop is added only when the last character's code is above '.': "done" becomes
    // "done.", while text ending in '.', '!', ',', ')' or a blank is left alone, and an empty
    // message stays empty.
    if (!message.isEmpty() && message.back() > u'.')
        return message + u'.';
    return message;
}

std::unique_ptr<UiServices> MakeDesktopUi()
{
    return std::make_unique<DesktopUi>();
}

std::unique_ptr<UiServices> MakeRecordingUi(const QString &path)
{
    return std::make_unique<FileRecordingUi>(path);
}
