// A stand-in for the App Store download tool, for tests: it answers the command lines our runner builds
// the way the real tool does, can be told to fail in every way the real one fails, and records each
// command line it receives. Controlled by FAKE_IPATOOL_* environment variables and a scenario file.

#include "CallCounter.h"
#include "CommandLine.h"
#include "Context.h"
#include "Controls.h"
#include "OutcomeRunner.h"
#include "Posix.h"
#include "Record.h"
#include "Session.h"

namespace {

QByteArray counterKey(Command command)
{
    return commandName(command).replace(u' ', u'-').toLatin1();
}

} // namespace

int main(int argc, char **argv)
{
    QList<QByteArray> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QByteArray(argv[i]));

    // The record comes first, before anything can print, hang or crash.
    if (const QString recordPath = qEnvironmentVariable("FAKE_IPATOOL_RECORD"); !recordPath.isEmpty()) {
        QString error;
        const bool hashSecrets = qgetenv("FAKE_IPATOOL_RECORD_SECRETS") == "sha256";
        if (!Record::append(recordPath, arguments, CommandLine::secretSpans(arguments), hashSecrets,
                            &error)) {
            Posix::diagnostic(error);
            return 3;
        }
    }

    QString error;
    const auto controls = Controls::load(&error);
    if (!controls) {
        Posix::diagnostic(error);
        return 3;
    }
    const Invocation invocation = CommandLine::parse(arguments, controls->emulate);
    Output output(invocation.json, controls->fixedTime);
    if (invocation.help) {
        output.raw(1, CommandLine::usage(invocation.helpTopic));
        return 0;
    }
    if (invocation.version) {
        output.raw(1, "ipatool version " + controls->emulate.text().toUtf8() + '\n');
        return 0;
    }
    if (!invocation.error.isEmpty()) {
        output.print(JsonLine::failure(invocation.error));
        output.finish();
        return 1;
    }

    const int call = CallCounter::next(controls->stateDirectory, counterKey(invocation.command), &error);
    if (call < 1) {
        Posix::diagnostic(error);
        return 3;
    }
    const QJsonObject behaviour = controls->behaviourFor(invocation.command, call);

    // The real tool creates its session folder at start and panics when it cannot.
    QString problem;
    const QString sessionFolder = Session::prepare(controls->emulate, &problem);
    if (sessionFolder.isEmpty()) {
        OutcomeRunner::panic(output, problem);
        return 2;
    }

    Context context{invocation, *controls, output, sessionFolder, std::nullopt};
    const int outcomeStatus = OutcomeRunner::run(context, behaviour);
    const int status = context.exitOverride.value_or(outcomeStatus);
    if (context.setupFailed)
        return 3;
    if (context.mismatch)
        output.finalSuccess = status != 0;
    output.finish();
    return status;
}
