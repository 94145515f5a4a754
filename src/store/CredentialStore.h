#pragma once

#include <QString>

// The desktop's protected credential store (the Secret Service, through QtKeychain). Every call is safe
// from any thread: the store's jobs all run on one private thread of their own, and callers wait for the
// answer at most `timeoutMs`, so a keyring that wants an unlock dialog cannot hold them up for ever.
namespace CredentialStore {

enum class Status {
    found,
    notFound,    // the store answered: no such entry
    unavailable, // no store answered, it refused, or it did not answer in time
};

struct ReadResult {
    Status status = Status::unavailable;
    QString value;
};

ReadResult read(const QString &service, const QString &key, int timeoutMs = 15000);
// True when the store confirmed that it keeps the value.
bool write(const QString &service, const QString &key, const QString &value, int timeoutMs = 15000);
// True when the entry is gone afterwards (also when there was none).
bool remove(const QString &service, const QString &key, int timeoutMs = 15000);

} // namespace CredentialStore
