#pragma once

#include "CommandLine.h"
#include "Controls.h"
#include "Output.h"
#include "Session.h"

#include <QString>

#include <optional>

// What one run carries from outcome to outcome.
struct Context {
    const Invocation &invocation;
    const Controls &controls;
    Output &output;
    QString sessionFolder;
    std::optional<int> exitOverride;
    bool setupFailed = false;    // a mistake in the test set-up, reported as status 3
    bool progressFrames = false; // draw the old progress bar during a download
    qint64 searchPadBytes = 0;   // grow the search line to at least this size
    bool mismatch = false;       // the final line's "success" contradicts the exit status

    // The standard failure line (preceded by the debug trace --verbose adds); returns exit status 1.
    int fail(const QString &text);
    // A problem of the test set-up, not of the pretend tool: a diagnostic and status 3.
    int setupError(const QString &text);
    // The real tool's prompts: plain text on standard error from 2.5, an info line before.
    void prompt(const QString &text);
    // 2.0.x wrapped its errors in "failed to ...:" prefixes.
    QString legacyWrapped(const QString &prefix, const QString &text) const;
    // Reads the session the way auth info, search and download do: the failure status when there is none
    // usable, after printing the keyring error.
    std::optional<int> requireSession(Session::Account *account);
    static QString sessionError(Session::Status status);
};
