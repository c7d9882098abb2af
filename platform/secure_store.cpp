/*
 * Reads, writes and removes small secrets as coroutines, through QtKeychain jobs or in a hash in
 * memory. Each keychain operation builds its job in its own coroutine frame, lets a JobRun start
 * it, suspends until the job has finished and then turns an error into a SecureStoreError, except
 * where a missing entry is allowed. The store in memory offers the same interface without
 * suspending and fails on demand.
 */
#include "platform/secure_store.h"

#include <qt6keychain/keychain.h>

#include <coroutine>
#include <memory>
#include <utility>

namespace korvelin::platform {

namespace {

const QString serviceName = QStringLiteral("Korvelin");

// Starts a job and lets a coroutine await its end. Connected before the start, since
// a job may finish inside start() (no key store service at all).
class JobRun {
public:
    explicit JobRun(QKeychain::Job& job)
    {
        // The job is a local of the awaiting coroutine, which still reads its error and text after
        // the end, so it must not delete itself.
        job.setAutoDelete(false);
        job.setInsecureFallback(false);
        m_connection = QObject::connect(&job, &QKeychain::Job::finished, [this] {
            m_finished = true;
            // Empty when the job ended before the co_await; m_finished then makes await_ready()
            // skip the suspension. Otherwise the handle is taken out first, because the resumed
            // coroutine may run to its end and destroy this JobRun.
            if (m_waiting)
                std::exchange(m_waiting, {}).resume();
        });
        job.start();
    }
    JobRun(const JobRun&) = delete;
    JobRun& operator=(const JobRun&) = delete;
    // The lambda holds a pointer to this object, so the connection must not outlive it.
    ~JobRun() { QObject::disconnect(m_connection); }

    struct Awaiter {
        JobRun* run;
        bool await_ready() const noexcept { return run->m_finished; }
        void await_suspend(std::coroutine_handle<> waiting) noexcept { run->m_waiting = waiting; }
        void await_resume() const noexcept { }
    };
    Awaiter finished() { return Awaiter {this}; }

private:
    QMetaObject::Connection m_connection;
    bool m_finished = false;
    std::coroutine_handle<> m_waiting;
};

void check(const QKeychain::Job& job)
{
    if (job.error() != QKeychain::NoError)
        throw SecureStoreError("Schlüsselbund: " + job.errorString().toStdString());
}

} // namespace

SecureStore::~SecureStore() = default;

// ---- KeychainSecureStore ----------------------------------------------------------

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key)
{
    QKeychain::ReadPasswordJob job(serviceName);
    job.setKey(key);
    JobRun run(job);
    co_await run.finished();
    // Tested before check(), which would throw for a missing entry too.
    if (job.error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    check(job);
    co_return job.textData();
}

QCoro::Task<> KeychainSecureStore::write(QString key, QString value)
{
    QKeychain::WritePasswordJob job(serviceName);
    job.setKey(key);
    job.setTextData(value);
    JobRun run(job);
    co_await run.finished();
    check(job);
}

QCoro::Task<> KeychainSecureStore::remove(QString key)
{
    QKeychain::DeletePasswordJob job(serviceName);
    job.setKey(key);
    JobRun run(job);
    co_await run.finished();
    if (job.error() != QKeychain::EntryNotFound)
        check(job);
}

// ---- MemorySecureStore ------------------------------------------------------------

void MemorySecureStore::setFailing(bool failing)
{
    m_failing = failing;
}

std::optional<QString> MemorySecureStore::value(const QString& key) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

void MemorySecureStore::check() const
{
    if (m_failing)
        throw SecureStoreError("Schlüsselbund nicht verfügbar");
}

QCoro::Task<std::optional<QString>> MemorySecureStore::read(QString key)
{
    // Throws inside the coroutine, so the caller meets the error when awaiting the task, as with
    // the keychain store.
    check();
    co_return value(key);
}

QCoro::Task<> MemorySecureStore::write(QString key, QString value)
{
    check();
    m_values.insert(key, value);
    co_return;
}

QCoro::Task<> MemorySecureStore::remove(QString key)
{
    check();
    m_values.remove(key);
    co_return;
}

} // namespace korvelin::platform
