/*
 * Takes a non-blocking exclusive flock on a per-user marker file and keeps the descriptor open for
 * the guard's lifetime; the destructor's close drops the lock.
 */
#include "SingleInstance.h"

#include <QDir>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

SingleInstanceGuard::~SingleInstanceGuard()
{
    // m_fd stays -1 unless Acquire succeeded.
    if (m_fd >= 0)
        ::close(m_fd);
}

QString SingleInstanceGuard::MarkerPath()
{
    const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
    if (!runtimeDir.isEmpty() && QDir(QString::fromLocal8Bit(runtimeDir)).exists())
        return QString::fromLocal8Bit(runtimeDir) + QStringLiteral("/vntsrvdisc.lock");
    // The user id in the name keeps users from sharing one lock file in the common temporary
    // folder.
    return QDir::tempPath() + QStringLiteral("/vntsrvdisc-%1.lock").arg(getuid());
}

SingleInstanceGuard::Result SingleInstanceGuard::Acquire()
{
    const QByteArray path = QFile::encodeName(MarkerPath());
    // O_NOFOLLOW: in a shared temporary folder another user's link must not pick our file.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return Result::Unavailable;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        // Only EWOULDBLOCK means another holder; any other failure gives Unavailable, and main
        // runs the program anyway in that case.
        return err == EWOULDBLOCK ? Result::AlreadyRunning : Result::Unavailable;
    }
    m_fd = fd;
    return Result::Acquired;
}
