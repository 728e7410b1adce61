/*
 * Gives lab tests their environment: settings read from LAB_* variables, programs run through the
 * lab script with the "dev" verb, and program output gathered into lines that WaitFor consumes in
 * order.
 */
#include "LabSupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QListWidget>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

namespace Lab {

bool Inside()
{
    // Only the exact value "1" counts as inside.
    return qEnvironmentVariable("LAB_INSIDE") == QLatin1String("1");
}

QString HostAddress()
{
    return qEnvironmentVariable("LAB_HOST_ADDR");
}

QStringList DeviceAddresses()
{
    // Addresses are separated by spaces, and repeated spaces give no empty entries.
    return qEnvironmentVariable("LAB_DEV_ADDRS").split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

QString ProgramPath()
{
    return qEnvironmentVariable("VSD_PROGRAM");
}

void Pump(int ms)
{
    // Unlike QTest::qWait, which sleeps between passes, this waits in the event loop itself,
    // so that sockets are served the moment they turn readable.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

DeviceProcess::DeviceProcess() = default;

DeviceProcess::~DeviceProcess()
{
    Stop();
}

bool DeviceProcess::StartCommand(const QString &program, const QStringList &arguments)
{
    // A new process replaces any previous one held here.
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Output is split at '\n'. A trailing piece without a newline waits in m_partial for the next
    // read, so lines never come out cut in two.
    QObject::connect(m_process.get(), &QProcess::readyReadStandardOutput, m_process.get(), [this] {
        m_partial += m_process->readAllStandardOutput();
        qsizetype nl;
        while ((nl = m_partial.indexOf('\n')) >= 0) {
            m_lines.append(QString::fromUtf8(m_partial.left(nl)));
            m_partial.remove(0, nl + 1);
        }
    });
    // The command becomes "$LAB_SH dev PROGRAM ARGS...", with stderr going to the test's own.
    QStringList all{QStringLiteral("dev"), program};
    all += arguments;
    m_process->start(qEnvironmentVariable("LAB_SH"), all);
    return m_process->waitForStarted(5000);
}

bool DeviceProcess::Start(const QStringList &devsimArguments)
{
    if (!StartCommand(qEnvironmentVariable("DEVSIM"), devsimArguments))
        return false;
    // The simulator prints "ready" only after binding its sockets, and up to 10 s are allowed for
    // it.
    return !WaitFor(QStringLiteral("ready"), 10000).isEmpty();
}

void DeviceProcess::Write(const QString &line)
{
    m_process->write((line + QLatin1Char('\n')).toUtf8());
}

QString DeviceProcess::WaitFor(const QString &prefix, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // m_consumed moves past every line examined, matched or not. Each line therefore satisfies
        // at most one WaitFor, and lines skipped here are never seen by a later call.
        for (; m_consumed < m_lines.size(); ++m_consumed) {
            if (m_lines[m_consumed].startsWith(prefix))
                return m_lines[m_consumed++];
        }
        // The deadline is checked only after the collected lines are scanned. Between scans the
        // event loop runs in 5 ms steps, which is when new output is read.
        if (clock.elapsed() > timeoutMs)
            return {};
        Pump(5);
    }
}

QStringList DeviceProcess::Lines()
{
    // Lets pending output be read first. The list includes lines already consumed.
    Pump(0);
    return m_lines;
}

void DeviceProcess::Stop()
{
    // Without a process, or after an earlier Stop, nothing happens.
    if (!m_process)
        return;
    m_process->kill();
    m_process->waitForFinished(3000);
    m_process.reset();
}

bool DevSimRun(const QStringList &arguments)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    QStringList all{QStringLiteral("dev"), qEnvironmentVariable("DEVSIM")};
    all += arguments;
    process.start(qEnvironmentVariable("LAB_SH"), all);
    // Success needs the run to end within 10 s with exit code 0.
    return process.waitForFinished(10000) && process.exitCode() == 0;
}

bool RunVerb(const QString &verb)
{
    // QProcess::execute returns the exit code, or a negative value when the script cannot be
    // started or crashes.
    return QProcess::execute(qEnvironmentVariable("LAB_SH"), {verb}) == 0;
}

QStringList ReadLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    // Blank lines are dropped, and a file that cannot be opened gives an empty list.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace Lab

QStringList Entries(const QListWidget *list)
{
    QStringList entries;
    for (int i = 0; i < list->count(); ++i)
        entries.append(list->item(i)->text());
    return entries;
}
