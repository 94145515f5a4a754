#include "CredentialStore.h"

#include <qt6keychain/keychain.h>

#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>

namespace CredentialStore {

namespace {

// QtKeychain queues its jobs on an object that lives in the thread of the first job, and finishes them
// through that thread's event loop: a worker thread of a pool would leave later jobs waiting for ever.
// One long-lived thread with its own event loop owns them all. It is never destroyed; it ends with the
// process.
QObject *keychainContext()
{
    static QObject *context = [] {
        auto *thread = new QThread;
        thread->setObjectName(QStringLiteral("credential store"));
        thread->start();
        auto *object = new QObject;
        object->moveToThread(thread);
        return object;
    }();
    return context;
}

struct Outcome {
    QKeychain::Error error = QKeychain::OtherError;
    QString text;
};

// Starts `makeJob()` on the keychain thread and waits for its end at most `timeoutMs`.
template <typename MakeJob> std::optional<Outcome> runJob(MakeJob makeJob, int timeoutMs)
{
    auto promise = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> future = promise->get_future();
    QMetaObject::invokeMethod(
        keychainContext(),
        [promise, makeJob] {
            QKeychain::Job *job = makeJob();
            job->setAutoDelete(true);
            job->setInsecureFallback(false); // a secret never goes into a plain file
            QObject::connect(job, &QKeychain::Job::finished, job, [promise](QKeychain::Job *finished) {
                Outcome outcome;
                outcome.error = finished->error();
                if (auto *reader = qobject_cast<QKeychain::ReadPasswordJob *>(finished))
                    outcome.text = reader->textData();
                promise->set_value(outcome);
            });
            job->start();
        },
        Qt::QueuedConnection);
    if (future.wait_for(std::chrono::milliseconds(timeoutMs)) != std::future_status::ready)
        return std::nullopt;
    return future.get();
}

} // namespace

ReadResult read(const QString &service, const QString &key, int timeoutMs)
{
    const std::optional<Outcome> outcome = runJob(
        [service, key] {
            auto *job = new QKeychain::ReadPasswordJob(service);
            job->setKey(key);
            return static_cast<QKeychain::Job *>(job);
        },
        timeoutMs);
    if (!outcome)
        return {};
    if (outcome->error == QKeychain::NoError)
        return {Status::found, outcome->text};
    if (outcome->error == QKeychain::EntryNotFound)
        return {Status::notFound, {}};
    return {};
}

bool write(const QString &service, const QString &key, const QString &value, int timeoutMs)
{
    const std::optional<Outcome> outcome = runJob(
        [service, key, value] {
            auto *job = new QKeychain::WritePasswordJob(service);
            job->setKey(key);
            job->setTextData(value);
            return static_cast<QKeychain::Job *>(job);
        },
        timeoutMs);
    return outcome && outcome->error == QKeychain::NoError;
}

bool remove(const QString &service, const QString &key, int timeoutMs)
{
    const std::optional<Outcome> outcome = runJob(
        [service, key] {
            auto *job = new QKeychain::DeletePasswordJob(service);
            job->setKey(key);
            return static_cast<QKeychain::Job *>(job);
        },
        timeoutMs);
    return outcome && (outcome->error == QKeychain::NoError || outcome->error == QKeychain::EntryNotFound);
}

} // namespace CredentialStore
