/*
 * Exercises the AvahiPoll table that QtAvahiPoll hands out, with its watches and timeouts run by
 * the Qt event loop through QTRY_COMPARE and qWait. Each test gets a fresh connected socket pair
 * from init, watches one end and writes to the other, and cleanup closes both ends. The callbacks
 * record each call in WatchLog or TimeoutLog. They can also update or free their own watch or
 * timeout during the call, which is how re-entrant use of the table is checked.
 */
#include "AvahiPoll.h"

#include <QElapsedTimer>
#include <QTest>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// Passed as userdata to OnWatch. It counts read and write deliveries, keeps what watch_get_events
// reported during the last call, and holds the switches that make the callback change or free its
// own watch.
struct WatchLog {
    int in = 0;
    int out = 0;
    AvahiWatchEvent lastQueried = AvahiWatchEvent(0);
    const AvahiPoll *poll = nullptr;
    bool freeInCallback = false;
    bool disableOutInCallback = false;
};

void OnWatch(AvahiWatch *watch, int fd, AvahiWatchEvent event, void *userdata)
{
    auto *log = static_cast<WatchLog *>(userdata);
    // Queried while the event is being delivered. The tests expect it to name that event, and to
    // report nothing once the call has returned.
    log->lastQueried = log->poll->watch_get_events(watch);
    if (event & AVAHI_WATCH_IN) {
        ++log->in;
        // Draining the data stops a readable socket from reporting again on the next loop pass,
        // and one read of up to 16 bytes empties "abc".
        char buffer[16];
        (void)::read(fd, buffer, sizeof buffer);
    }
    if (event & AVAHI_WATCH_OUT)
        ++log->out;
    // A connected socket stays writable, so OUT would fire on every pass until it is switched off
    // here.
    if (log->disableOutInCallback)
        log->poll->watch_update(watch, AVAHI_WATCH_IN);
    if (log->freeInCallback)
        log->poll->watch_free(watch);
}

struct TimeoutLog {
    int fired = 0;
    const AvahiPoll *poll = nullptr;
    bool freeInCallback = false;
};

void OnTimeout(AvahiTimeout *timeout, void *userdata)
{
    auto *log = static_cast<TimeoutLog *>(userdata);
    ++log->fired;
    if (log->freeInCallback)
        log->poll->timeout_free(timeout);
}

// Returns the wall-clock time ms milliseconds from now. Division truncates toward zero, so
// negative sums need the fix-up: at tv_usec 300000 and ms -5000, usec is -4700000, which gives -4
// s and -700000 us, then +1000000 us and -1 s, five seconds earlier in all.
timeval InMs(int ms)
{
    timeval tv{};
    gettimeofday(&tv, nullptr);
    const long long usec = tv.tv_usec + ms * 1000LL;
    tv.tv_sec += time_t(usec / 1000000);
    tv.tv_usec = suseconds_t(usec % 1000000);
    if (tv.tv_usec < 0) {
        tv.tv_usec += 1000000;
        tv.tv_sec -= 1;
    }
    return tv;
}

} // namespace

class tst_AvahiPoll : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        QVERIFY(socketpair(AF_UNIX, SOCK_STREAM, 0, m_fds) == 0);
    }
    void cleanup()
    {
        ::close(m_fds[0]);
        ::close(m_fds[1]);
    }

    void readAndWriteAreReportedApart()
    {
        QtAvahiPoll adapter;
        const AvahiPoll *poll = adapter.Poll();
        WatchLog log;
        log.poll = poll;
        log.disableOutInCallback = true;
        AvahiWatch *watch = poll->watch_new(poll, m_fds[0], AvahiWatchEvent(AVAHI_WATCH_IN | AVAHI_WATCH_OUT), OnWatch, &log);

        // A fresh socket is writable, not readable.
        QTRY_COMPARE(log.out, 1);
        QCOMPARE(log.in, 0);
        QCOMPARE(log.lastQueried, AVAHI_WATCH_OUT);

        QCOMPARE(::write(m_fds[1], "x", 1), ssize_t(1));
        QTRY_COMPARE(log.in, 1);
        QCOMPARE(log.lastQueried, AVAHI_WATCH_IN);
        QCOMPARE(log.out, 1);   // switched off in the callback, and it stays off
        QCOMPARE(poll->watch_get_events(watch), AvahiWatchEvent(0));

        // With no events requested, the second byte stays unread and uncounted; asking for IN
        // again delivers it at once.
        poll->watch_update(watch, AvahiWatchEvent(0));
        QCOMPARE(::write(m_fds[1], "y", 1), ssize_t(1));
        QTest::qWait(50);
        QCOMPARE(log.in, 1);
        poll->watch_update(watch, AVAHI_WATCH_IN);
        QTRY_COMPARE(log.in, 2);
        poll->watch_free(watch);
    }

    void watchFreedInsideItsCallback()
    {
        QtAvahiPoll adapter;
        const AvahiPoll *poll = adapter.Poll();
        WatchLog log;
        log.poll = poll;
        log.freeInCallback = true;
        poll->watch_new(poll, m_fds[0], AVAHI_WATCH_IN, OnWatch, &log);
        QCOMPARE(::write(m_fds[1], "abc", 3), ssize_t(3));
        QTRY_COMPARE(log.in, 1);
        QCOMPARE(::write(m_fds[1], "d", 1), ssize_t(1));
        QTest::qWait(50);
        // The watch was freed in its first call, so it reports nothing more even though "d" is
        // waiting.
        QCOMPARE(log.in, 1);

        // A new watch on the same descriptor works once the old one is gone.
        WatchLog second;
        second.poll = poll;
        // The unread "d" makes the new watch fire without another write.
        AvahiWatch *again = poll->watch_new(poll, m_fds[0], AVAHI_WATCH_IN, OnWatch, &second);
        QTRY_COMPARE(second.in, 1);
        poll->watch_free(again);
    }

    void timeouts()
    {
        QtAvahiPoll adapter;
        const AvahiPoll *poll = adapter.Poll();

        TimeoutLog past;
        past.poll = poll;
        const timeval ago = InMs(-5000);
        AvahiTimeout *late = poll->timeout_new(poll, &ago, OnTimeout, &past);
        // A deadline five seconds in the past fires on the next pass, and only once.
        QTRY_COMPARE(past.fired, 1);
        QTest::qWait(30);
        QCOMPARE(past.fired, 1);   // single shot

        TimeoutLog none;
        none.poll = poll;
        AvahiTimeout *idle = poll->timeout_new(poll, nullptr, OnTimeout, &none);
        QTest::qWait(30);
        QCOMPARE(none.fired, 0);
        QElapsedTimer clock;
        clock.start();
        const timeval soon = InMs(120);
        poll->timeout_update(idle, &soon);
        QTRY_COMPARE(none.fired, 1);
        // It must not fire early: at least 100 ms pass before the first call.
        QVERIFY(clock.elapsed() >= 100);
        poll->timeout_update(idle, &soon);   // re-armed with a deadline already passed
        // A timeout that has fired can be armed again, and stays usable until it is freed.
        QTRY_COMPARE(none.fired, 2);
        const timeval later = InMs(50);
        poll->timeout_update(idle, &later);
        poll->timeout_update(idle, nullptr);   // disarmed
        QTest::qWait(100);
        QCOMPARE(none.fired, 2);

        TimeoutLog self;
        self.poll = poll;
        self.freeInCallback = true;
        const timeval now = InMs(0);
        // This timeout frees itself when it fires, so it is not freed again at the end.
        poll->timeout_new(poll, &now, OnTimeout, &self);
        QTRY_COMPARE(self.fired, 1);
        QTest::qWait(30);
        QCOMPARE(self.fired, 1);

        // late and idle have fired but were never freed, so their handles are still freed here.
        poll->timeout_free(late);
        poll->timeout_free(idle);
    }

private:
    int m_fds[2] = {-1, -1};
};

QTEST_GUILESS_MAIN(tst_AvahiPoll)
#include "tst_avahipoll.moc"
