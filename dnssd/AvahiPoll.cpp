/*
 * Implements Avahi's poll interface on the Qt event loop. A watch becomes a read and a write
 * QSocketNotifier on its descriptor, and a timeout becomes a single-shot precise QTimer. Avahi may
 * free a watch or timeout from inside its own callback. Each object therefore counts callback
 * depth, and freeing it during a callback only marks it dead; the outermost callback destroys it
 * on return. Notifiers and timers go through deleteLater with signals blocked, because the one
 * being deleted may be the sender that is running.
 */
#include "AvahiPoll.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <sys/time.h>

#include <algorithm>
#include <climits>
#include <memory>

struct AvahiWatch {
    int fd = -1;
    AvahiWatchCallback callback = nullptr;
    void *userdata = nullptr;
    AvahiWatchEvent fired = AvahiWatchEvent(0);
    std::unique_ptr<QSocketNotifier> read;
    std::unique_ptr<QSocketNotifier> write;
    // depth counts callbacks currently running. dead is set by WatchFree, and deletion waits until
    // depth returns to 0.
    int depth = 0;
    bool dead = false;
};

struct AvahiTimeout {
    AvahiTimeoutCallback callback = nullptr;
    void *userdata = nullptr;
    std::unique_ptr<QTimer> timer;
    int depth = 0;
    bool dead = false;
};

namespace {

// The notifier or timer being deleted may be the very sender whose signal is running.
template <typename T>
void DisposeLater(std::unique_ptr<T> &object)
{
    if (!object)
        return;
    object->blockSignals(true);
    object.release()->deleteLater();
}

void DestroyWatch(AvahiWatch *w)
{
    DisposeLater(w->read);
    DisposeLater(w->write);
    delete w;
}

void DestroyTimeout(AvahiTimeout *t)
{
    DisposeLater(t->timer);
    delete t;
}

// fired holds the triggering event only while the callback runs, so WatchGetEvents reports 0
// outside a callback.
void FireWatch(AvahiWatch *w, AvahiWatchEvent event) noexcept
{
    if (w->dead || !w->callback)
        return;
    w->fired = event;
    ++w->depth;
    w->callback(w, w->fd, event, w->userdata);
    --w->depth;
    w->fired = AvahiWatchEvent(0);
    if (w->dead && w->depth == 0)
        DestroyWatch(w);
}

void ApplyEvents(AvahiWatch *w, AvahiWatchEvent events)
{
    // Interest in IN, ERR or HUP enables the read notifier, and interest in OUT enables the write
    // notifier.
    w->read->setEnabled(events & (AVAHI_WATCH_IN | AVAHI_WATCH_ERR | AVAHI_WATCH_HUP));
    w->write->setEnabled(events & AVAHI_WATCH_OUT);
}

AvahiWatch *WatchNew(const AvahiPoll *, int fd, AvahiWatchEvent events, AvahiWatchCallback callback, void *userdata)
{
    auto *w = new AvahiWatch;
    w->fd = fd;
    w->callback = callback;
    w->userdata = userdata;
    w->read = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    w->write = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    // Qt's read notifier also fires for hang-up and error conditions.
    QObject::connect(w->read.get(), &QSocketNotifier::activated, w->read.get(), [w] { FireWatch(w, AVAHI_WATCH_IN); });
    QObject::connect(w->write.get(), &QSocketNotifier::activated, w->write.get(), [w] { FireWatch(w, AVAHI_WATCH_OUT); });
    ApplyEvents(w, events);
    return w;
}

void WatchUpdate(AvahiWatch *w, AvahiWatchEvent events)
{
    if (!w->dead)
        ApplyEvents(w, events);
}

AvahiWatchEvent WatchGetEvents(AvahiWatch *w)
{
    return w->fired;
}

// Disabling the notifiers and clearing the callback stops any further firing at once, even while
// destruction waits for a running callback.
void WatchFree(AvahiWatch *w)
{
    w->read->setEnabled(false);
    w->write->setEnabled(false);
    w->callback = nullptr;
    w->dead = true;
    if (w->depth == 0)
        DestroyWatch(w);
}

// Microseconds are rounded up, and the result is clamped to between 0 and INT_MAX. A deadline 1 s
// and 500 µs ahead gives 1000 + (500 + 999) / 1000 = 1001 ms. A past deadline gives 0, so the
// timer fires on the next event-loop pass.
int MillisecondsUntil(const struct timeval *deadline)
{
    timeval now{};
    gettimeofday(&now, nullptr);
    const long long ms = (static_cast<long long>(deadline->tv_sec) - now.tv_sec) * 1000
        + (static_cast<long long>(deadline->tv_usec) - now.tv_usec + 999) / 1000;
    return int(std::clamp<long long>(ms, 0, INT_MAX));
}

void FireTimeout(AvahiTimeout *t) noexcept
{
    if (t->dead || !t->callback)
        return;
    ++t->depth;
    t->callback(t, t->userdata);
    --t->depth;
    if (t->dead && t->depth == 0)
        DestroyTimeout(t);
}

void TimeoutUpdate(AvahiTimeout *t, const struct timeval *deadline)
{
    if (t->dead)
        return;
    // A null deadline stops the timer without freeing it.
    if (deadline)
        t->timer->start(MillisecondsUntil(deadline));
    else
        t->timer->stop();
}

AvahiTimeout *TimeoutNew(const AvahiPoll *, const struct timeval *deadline, AvahiTimeoutCallback callback,
                         void *userdata)
{
    auto *t = new AvahiTimeout;
    t->callback = callback;
    t->userdata = userdata;
    t->timer = std::make_unique<QTimer>();
    t->timer->setSingleShot(true);
    t->timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(t->timer.get(), &QTimer::timeout, t->timer.get(), [t] { FireTimeout(t); });
    TimeoutUpdate(t, deadline);
    return t;
}

void TimeoutFree(AvahiTimeout *t)
{
    t->timer->stop();
    t->callback = nullptr;
    t->dead = true;
    if (t->depth == 0)
        DestroyTimeout(t);
}

} // namespace

// The callbacks ignore the AvahiPoll pointer they receive, because all state lives in each watch
// or timeout.
QtAvahiPoll::QtAvahiPoll()
{
    m_poll.userdata = this;
    m_poll.watch_new = WatchNew;
    m_poll.watch_update = WatchUpdate;
    m_poll.watch_get_events = WatchGetEvents;
    m_poll.watch_free = WatchFree;
    m_poll.timeout_new = TimeoutNew;
    m_poll.timeout_update = TimeoutUpdate;
    m_poll.timeout_free = TimeoutFree;
}
