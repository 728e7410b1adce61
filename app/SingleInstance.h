#pragma once

#include <QString>

// One instance per user session. The marker is an exclusive lock on a file in the user's
// runtime directory: taking it is atomic, and it vanishes with the process however it ends.
class SingleInstanceGuard
{
public:
    enum class Result { Acquired, AlreadyRunning, Unavailable };

    SingleInstanceGuard() = default;
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard &) = delete;
    SingleInstanceGuard &operator=(const SingleInstanceGuard &) = delete;

    Result Acquire();

    static QString MarkerPath();

private:
    int m_fd = -1;
};
