/*
 * Stands in for the DNS-SD daemon in tests. Each start call records a description in Calls and,
 * unless StartError is set, hands the caller a new Op through ref. The Op registers itself in Live
 * and leaves it when it is destroyed. A test finds the Op with Find, uses the reply callback
 * stored on it, and feeds replies with Push or an error with Fail. Each of these posts a readiness
 * notice, after which the code under test calls ProcessResult, which runs the queued replies.
 */
#pragma once

#include "DnsSd.h"

#include <QObject>
#include <QStringList>

#include <deque>
#include <set>

// A DNS-SD daemon played by the test: it records what is started and delivers the replies the
// test queues, with the readiness notice a real operation would give.
class FakeDnsSd : public DnsSd::Service
{
public:
    class Op : public DnsSd::Operation
    {
    public:
        Op(FakeDnsSd &owner, QString what, DnsSd::Ready ready) : Owner(owner), What(std::move(what)), ReadyFn(std::move(ready))
        {
            Owner.Live.insert(this);
        }
        ~Op() override { Owner.Live.erase(this); }

        // Runs every queued reply in order, passing MoreComing to all but the last: with three
        // queued, the flags are MoreComing, MoreComing, 0. The result is the error last set by
        // Fail, NoError until then.
        int ProcessResult() override
        {
            while (!Queue.empty()) {
                auto next = std::move(Queue.front());
                Queue.pop_front();
                next(Queue.empty() ? 0u : quint32(DnsSd::MoreComing));
            }
            return Error;
        }
        // Queues a reply and, like a socket turning readable, posts a readiness notice that
        // dies with the operation.
        void Push(std::function<void(quint32 more)> reply)
        {
            Queue.push_back(std::move(reply));
            Notify();
        }
        void Fail(int error)
        {
            Error = error;
            Notify();
        }
        void Notify()
        {
            // Queued on Context, which the Op owns, so a notice still pending when the Op is
            // destroyed is dropped by Qt instead of calling into a freed object.
            QMetaObject::invokeMethod(&Context, [this] { ReadyFn(); }, Qt::QueuedConnection);
        }

        FakeDnsSd &Owner;
        QString What;
        DnsSd::Ready ReadyFn;
        std::deque<std::function<void(quint32)>> Queue;
        int Error = DnsSd::NoError;
        // Order of creation, set by Start. Find needs it because Live is ordered by pointer value,
        // not by age.
        int Serial = 0;
        QObject Context;
        DnsSd::DomainReply OnDomain;
        DnsSd::BrowseReply OnBrowse;
        DnsSd::ResolveReply OnResolve;
        DnsSd::AddressReply OnAddress;
    };

    int GetDaemonVersion(quint32 &version) override
    {
        // Reports version 800 whatever DaemonError holds.
        version = 800;
        return DaemonError;
    }
    int EnumerateDomains(DnsSd::OperationRef &ref, quint32 flags, DnsSd::DomainReply reply, DnsSd::Ready ready) override
    {
        auto *op = Start(ref, QStringLiteral("domains %1").arg(flags), std::move(ready));
        if (op)
            op->OnDomain = std::move(reply);
        // The result is StartError, which matches whether an Op was made.
        return StartError;
    }
    int Browse(DnsSd::OperationRef &ref, const QByteArray &type, const QByteArray &domain, DnsSd::BrowseReply reply,
               DnsSd::Ready ready) override
    {
        auto *op = Start(ref, QStringLiteral("browse %1 %2").arg(QString::fromUtf8(type), QString::fromUtf8(domain)), std::move(ready));
        if (op)
            op->OnBrowse = std::move(reply);
        return StartError;
    }
    int Resolve(DnsSd::OperationRef &ref, const QByteArray &name, const QByteArray &type, const QByteArray &domain,
                DnsSd::ResolveReply reply, DnsSd::Ready ready) override
    {
        auto *op = Start(ref, QStringLiteral("resolve %1|%2|%3").arg(QString::fromLatin1(name.toHex()), QString::fromUtf8(type),
                                                                      QString::fromUtf8(domain)),
                         std::move(ready));
        if (op)
            op->OnResolve = std::move(reply);
        return StartError;
    }
    int GetAddrInfo(DnsSd::OperationRef &ref, const QByteArray &host, DnsSd::AddressReply reply, DnsSd::Ready ready) override
    {
        auto *op = Start(ref, QStringLiteral("address %1").arg(QString::fromUtf8(host)), std::move(ready));
        if (op)
            op->OnAddress = std::move(reply);
        return StartError;
    }

    // The live operation whose description starts with prefix, newest first.
    Op *Find(const QString &prefix) const
    {
        // An empty prefix matches every live operation. With no match the result is null.
        Op *found = nullptr;
        for (Op *op : Live)
            if (op->What.startsWith(prefix) && (!found || op->Serial > found->Serial))
                found = op;
        return found;
    }

    int DaemonError = DnsSd::NoError;
    int StartError = DnsSd::NoError;
    QStringList Calls;
    std::set<Op *> Live;

private:
    Op *Start(DnsSd::OperationRef &ref, const QString &what, DnsSd::Ready ready)
    {
        Calls.append(what);
        // The old operation is released before the error check, so a failed start leaves ref
        // empty.
        ref.reset();
        if (StartError != DnsSd::NoError)
            return nullptr;
        auto op = std::make_unique<Op>(*this, what, std::move(ready));
        op->Serial = ++m_serial;
        Op *raw = op.get();
        // Ownership passes to ref, and the returned pointer is valid only while the caller keeps
        // that reference.
        ref = std::move(op);
        return raw;
    }
    int m_serial = 0;
};
