#pragma once

#include <QByteArrayView>
#include <QString>

// Per-command call numbers kept in the bookkeeping folder, so that "twofactor,ok" means the first call
// gets "twofactor" and the second "ok", even when calls run in parallel.
namespace CallCounter {

// The number of this call (1 for the first); 1 for every call without a folder; 0 with `error` set when
// the folder cannot be used.
int next(const QString &folder, QByteArrayView key, QString *error);

} // namespace CallCounter
