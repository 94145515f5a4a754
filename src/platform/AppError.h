#pragma once

#include <QString>

// The one error value of the program: a domain ("Zentrope", "ipatool", or a system domain), an integer
// code and the text the user sees. Only `message` ever reaches the user.
struct AppError {
    QString domain;
    int code = 0;
    QString message;

    bool operator==(const AppError &) const = default;

    static AppError zentrope(int code, const QString &message)
    {
        return {QStringLiteral("Zentrope"), code, message};
    }
    // Work that ended because its job was stopped (the program is closing), not because it failed.
    static AppError stopped() { return zentrope(4, QStringLiteral("The operation was stopped")); }
    bool isStopped() const { return *this == stopped(); }
    // A failure of the operating system: `errnoValue` is kept as the code, the message is the system's text.
    static AppError system(int errnoValue, const QString &what);
};
