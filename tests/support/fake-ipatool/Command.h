#pragma once

#include <QString>

// The subcommands the stand-in answers.
enum class Command { None, AuthLogin, AuthInfo, AuthRevoke, Search, Download };

// "auth login", "search"...: the key of the scenario file's "commands" object.
inline QString commandName(Command command)
{
    switch (command) {
    case Command::AuthLogin:
        return QStringLiteral("auth login");
    case Command::AuthInfo:
        return QStringLiteral("auth info");
    case Command::AuthRevoke:
        return QStringLiteral("auth revoke");
    case Command::Search:
        return QStringLiteral("search");
    case Command::Download:
        return QStringLiteral("download");
    case Command::None:
        break;
    }
    return QString();
}
