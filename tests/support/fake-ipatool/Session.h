#pragma once

#include "Version.h"

#include <QByteArray>
#include <QString>

// The pretend sign-in, kept where the real tool keeps its file keyring. The account file holds the e-mail,
// name, storefront and a salted fingerprint of the keychain passphrase: never a secret in clear.
namespace Session {

struct Account {
    QString email;
    QString name;
    QString storefront;

    bool operator==(const Account &) const = default;
};

enum class Status { Ok, Missing, NeedsPassphrase, WrongPassphrase };

// The session folder for this release, created (and, from 2.5, moved from ~/.ipatool to the XDG place) as
// the real tool does at start. Empty, with `problem` set, when the folder is unusable: the real tool
// panics then.
QString prepare(const Version &emulate, QString *problem);
QString accountPath(const QString &folder);
Status read(const QString &folder, const QByteArray &passphrase, Account *account);
// 0, or the errno of the failed step.
int write(const QString &folder, const Account &account, const QByteArray &passphrase);
int remove(const QString &folder);

} // namespace Session
