#pragma once

#include <avahi-common/watch.h>

// Avahi's main-loop abstraction on the Qt event loop of the calling thread.
//
// Each watch owns one read and one write QSocketNotifier, made once and switched on update,
// and its callback learns which event fired. Each timeout owns one single-shot QTimer.
// Freeing a watch or timeout from inside its own callback is safe: it is disabled at once and
// deleted after the callback returns.
class QtAvahiPoll
{
public:
    QtAvahiPoll();
    QtAvahiPoll(const QtAvahiPoll &) = delete;
    QtAvahiPoll &operator=(const QtAvahiPoll &) = delete;

    const AvahiPoll *Poll() const { return &m_poll; }

private:
    AvahiPoll m_poll;
};
