/*
 * Turns an outcome into what the pretend tool prints and the exit status it returns, with wording
 * and stream depending on the emulated version and on --verbose. requireSession passes a bad
 * session status through sessionError to fail, so a keyring problem ends as an ordinary status 1.
 * setupError keeps mistakes of the test apart with status 3.
 */
#include "Context.h"

#include "Posix.h"

int Context::fail(const QString &text)
{
    if (invocation.verbose) {
        // Where the real tool dumps the HTTP response with its cookies.
        output.print(JsonLine(JsonLine::Level::Debug)
                         .text("error", text)
                         .text("stack", QStringLiteral("main.run()\n\tcmd/root.go:42 +0x1d"))
                         .text("cookies", QStringLiteral("FAKE-REDACTED"))
                         .message(QStringLiteral("request failed")));
    }
    output.print(JsonLine::failure(text));
    return 1;
}

int Context::setupError(const QString &text)
{
    // Flushed first so that lines printed earlier come out ahead of the diagnostic.
    output.flush();
    Posix::diagnostic(text);
    setupFailed = true;
    return 3;
}

void Context::prompt(const QString &text)
{
    if (controls.atLeast(2, 5))
        output.raw(2, text.toUtf8());
    else
        output.print(JsonLine().message(text));
}

QString Context::legacyWrapped(const QString &prefix, const QString &text) const
{
    // Text that already starts with "failed to " is left alone even for 2.0.x, so it does not get
    // a second prefix.
    if (controls.atLeast(2, 1) || text.startsWith(QStringLiteral("failed to ")))
        return text;
    return prefix + text;
}

QString Context::sessionError(Session::Status status)
{
    const QString prefix = QStringLiteral("failed to get account: failed to get item: ");
    switch (status) {
    case Session::Status::Missing:
        return prefix + QStringLiteral("The specified item could not be found in the keyring");
    case Session::Status::NeedsPassphrase:
        return prefix +
               QStringLiteral("keychain passphrase is required when not running in interactive mode; "
                              "use the \"--keychain-passphrase\" flag");
    case Session::Status::WrongPassphrase:
        return prefix + QStringLiteral("aes.KeyUnwrap(): integrity check failed.");
    case Session::Status::Ok:
        break;
    }
    return {};
}

std::optional<int> Context::requireSession(Session::Account *account)
{
    // std::nullopt means go on; a value is the exit status, with the failure line already printed.
    const Session::Status status = Session::read(sessionFolder, invocation.passphrase, account);
    if (status == Session::Status::Ok)
        return std::nullopt;
    return fail(sessionError(status));
}
