/*
 * Starts the real program as separate processes to check that it refuses to start when another
 * instance runs or when UDP port 31780 is already bound. It also checks how start-up reports a
 * stopped discovery daemon. Program runs the binary off-screen with an environment variable naming
 * a file where each dialog is written as a tab-separated line, and the tests compare those lines;
 * "shown\t\t" marks the main window appearing. BindPort takes the same port from the test process
 * to create or probe conflicts.
 */
#include "LabSupport.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The program, started as a user would, with its dialogs written to a file.
class Program
{
public:
    explicit Program(const QString &log, const QStringList &arguments = {})
        : m_log(log)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The program writes its dialogs to this file as lines instead of showing them.
        env.insert("VSD_UI_RECORD", log);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(Lab::ProgramPath(), arguments);
    }
    ~Program()
    {
        // A process still running when its Program goes out of scope is killed, so it can't hold
        // the port or the instance marker into the next test.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }
    QStringList Log() const { return Lab::ReadLines(m_log); }
    bool WaitShown()
    {
        QElapsedTimer clock;
        clock.start();
        // Polls every 10 ms for up to 10 seconds and gives up at once if the process has exited.
        while (!Log().contains("shown\t\t")) {
            if (clock.elapsed() > 10000 || m_process.state() == QProcess::NotRunning)
                return false;
            QTest::qWait(10);
        }
        return true;
    }
    bool Finished(int timeoutMs = 10000) { return m_process.waitForFinished(timeoutMs); }
    bool Running() const { return m_process.state() == QProcess::Running; }
    // A process ended by a signal reports -1, so a test can tell it apart from a normal exit.
    int ExitCode() const { return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1; }
    // SIGKILL gives the process no chance to tidy up, unlike Terminate, which sends SIGTERM.
    void Kill()
    {
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(3000);
    }
    void Terminate()
    {
        m_process.terminate();
        m_process.waitForFinished(3000);
    }

private:
    QString m_log;
    QProcess m_process;
};

int BindPort(bool reuseAddress, bool reusePort = false)
{
    // Binds port 31780 on all addresses, optionally with SO_REUSEADDR or SO_REUSEPORT; returns the
    // descriptor, or -1 after closing it when the bind fails.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const int on = 1;
    if (reuseAddress)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (reusePort)
        setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(31780);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

class tst_Startup : public QObject
{
    Q_OBJECT
    QTemporaryDir dir;

    QString LogPath(const QString &name) { return dir.filePath(name); }

private Q_SLOTS:
    void initTestCase()
    {
        LAB_REQUIRED();
        QVERIFY(dir.isValid());
    }

    void secondInstanceIsRefused()
    {
        Program first(LogPath("first"));
        QVERIFY(first.WaitShown());
        Program second(LogPath("second"));
        // The second copy exits on its own with status 0 after its information dialog, and the
        // first copy's log is unchanged.
        QVERIFY(second.Finished());
        QCOMPARE(second.ExitCode(), 0);
        QCOMPARE(second.Log(), QStringList{"information\tInformation\tApplication is already running."});
        QVERIFY(first.Running());
        QCOMPARE(first.Log(), QStringList{"shown\t\t"});

        // The marker goes with the process, however it ends.
        first.Kill();
        Program third(LogPath("third"));
        QVERIFY(third.WaitShown());
        third.Terminate();
        // The SIGTERM from Terminate also ends the process without a normal exit, and the next
        // start still succeeds.
        QCOMPARE(third.ExitCode(), -1);   // killed by the signal, not by its own hand
        Program fourth(LogPath("fourth"));
        QVERIFY(fourth.WaitShown());
    }

    void portHeldElsewhere_data()
    {
        QTest::addColumn<bool>("reuseAddress");
        QTest::newRow("held with SO_REUSEADDR") << true;
        QTest::newRow("held plainly") << false;
    }
    void portHeldElsewhere()
    {
        QFETCH(bool, reuseAddress);
        const int holder = BindPort(reuseAddress);
        QVERIFY(holder >= 0);
        // The program gives up with the error dialog and exit status 0 whether or not the holder
        // set SO_REUSEADDR.
        Program program(LogPath(QString("held%1").arg(reuseAddress)));
        QVERIFY(program.Finished());
        QCOMPARE(program.ExitCode(), 0);
        QCOMPARE(program.Log(), QStringList{"error\tVantrel Service Discovery\tCould not bind socket. Address and port are already in use."});
        ::close(holder);

        // Once the port is free again the program starts normally.
        Program later(LogPath(QString("later%1").arg(reuseAddress)));
        QVERIFY(later.WaitShown());
    }

    void nobodyBindsBesideUs()
    {
        Program program(LogPath("beside"));
        QVERIFY(program.WaitShown());
        // While the program runs, no combination of reuse options lets another socket share port
        // 31780.
        QCOMPARE(BindPort(true), -1);
        QCOMPARE(BindPort(true, true), -1);
        QCOMPARE(BindPort(false, true), -1);
    }

    void daemonCheck()
    {
        QVERIFY(Lab::RunVerb("avahi-stop"));
        {
            Program program(LogPath("nodaemon"));
            QVERIFY(program.WaitShown());
            // With the daemon stopped, the error box appears before the window, and start-up then
            // continues.
            QCOMPARE(program.Log(), (QStringList{"messagebox\tError\tBonjour Service is not running!", "shown\t\t"}));
        }
        QVERIFY(Lab::RunVerb("avahi-start"));
        Program program(LogPath("daemon"));
        QVERIFY(program.WaitShown());
        // Gives a late dialog time to be written before the log is read.
        QTest::qWait(200);
        QCOMPARE(program.Log(), QStringList{"shown\t\t"});
    }
};

QTEST_GUILESS_MAIN(tst_Startup)
#include "tst_startup.moc"
