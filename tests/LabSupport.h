#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>

// What the test lab provides to a test running inside it.
namespace Lab {

bool Inside();
// Runs the event loop for ms milliseconds.
void Pump(int ms);
QString HostAddress();
QStringList DeviceAddresses();
QString ProgramPath();

// A program in the device namespace (the simulator by default), with its standard output
// collected line by line.
class DeviceProcess
{
public:
    DeviceProcess();
    ~DeviceProcess();
    // Starts "devsim ARGS..." and waits for its "ready" line.
    bool Start(const QStringList &devsimArguments);
    bool StartCommand(const QString &program, const QStringList &arguments);
    void Write(const QString &line);
    // Waits until a line starting with prefix has arrived; returns it, or an empty string.
    QString WaitFor(const QString &prefix, int timeoutMs = 5000);
    QStringList Lines();
    void Stop();

private:
    std::unique_ptr<QProcess> m_process;
    QStringList m_lines;
    QByteArray m_partial;
    int m_consumed = 0;
};

// Runs devsim once in the device namespace and waits for it.
bool DevSimRun(const QStringList &arguments);

QStringList ReadLines(const QString &path);

// Runs "lab.sh VERB", such as avahi-stop or avahi-start.
bool RunVerb(const QString &verb);

} // namespace Lab

class QListWidget;
// The texts of a list's entries, in order.
QStringList Entries(const QListWidget *list);

namespace Lab {

} // namespace Lab

#define LAB_REQUIRED()                                                                                                 \
    do {                                                                                                               \
        if (!Lab::Inside())                                                                                            \
            QSKIP("needs the test lab: run through ctest, as root");                                                   \
    } while (false)
