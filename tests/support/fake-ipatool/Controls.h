#pragma once

#include "Command.h"
#include "Version.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// What a test asked of this run: the FAKE_IPATOOL_* environment variables over the scenario file.
struct Controls {
    Version emulate;
    QByteArray fixedTime; // empty: the real clock
    QString fixturePath;  // empty: a small built-in package
    QJsonObject account;
    QJsonObject credentials;
    std::optional<bool> requires2FA;
    std::optional<QJsonArray> apps;
    qint64 firstLoginMs = 0;
    QJsonObject commands;
    QString stateDirectory;

    static std::optional<Controls> load(QString *error);

    bool atLeast(int majorNumber, int minorNumber, int patchNumber = 0) const
    {
        return emulate >= Version{majorNumber, minorNumber, patchNumber};
    }
    // The behaviour for call `call` (1 for the first) of `command`; the last one listed repeats.
    QJsonObject behaviourFor(Command command, int call) const;
};
