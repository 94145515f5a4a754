/*
 * Plays a scenario's behaviour object, which names an outcome and its parameters, and returns the
 * exit status. runAt applies the common settings, then offers the outcome to generic and, if that
 * does not know it, to Commands::run. Many generic outcomes only write some noise or set a switch
 * on the shared Context or Output and then run the behaviour that follows, so effects pile up
 * along the chain until an outcome ends it. The switches must therefore be set before the next
 * step runs.
 */
#include "OutcomeRunner.h"

#include "Commands.h"
#include "Download.h"
#include "JsonText.h"
#include "Posix.h"

#include <QJsonArray>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace OutcomeRunner {

namespace {

constexpr int kMaxChain = 32;
constexpr qint64 kMaxFloodBytes = qint64(1) << 30;
constexpr qsizetype kBatchBytes = 16 * 1024;

// A lone FF FE, a stray continuation byte and an overlong "/".
const QByteArray kInvalidUtf8("\xFF\xFE \x80 \xC0\xAF");

// The behaviour that follows: "then" as an object, or "then" as a name (default "auto") that keeps the
// parameters given here, so one object can say {"outcome":"flood","then":"ok","steps":3}.
QJsonObject nextBehaviour(const QJsonObject &behaviour)
{
    const QJsonValue then = behaviour.value(QStringLiteral("then"));
    if (then.isObject())
        return then.toObject();
    // The keys removed are those already acted on in this step, which would otherwise take effect
    // twice. As "then" goes too, a name adds just one step: {"outcome":"flood","then":"hang"}
    // floods, hangs and then runs "auto".
    QJsonObject next = behaviour;
    for (const char *key : {"outcome", "then", "delayMs", "stdoutBefore", "stderrBefore", "exit"})
        next.remove(QLatin1String(key));
    next.insert(QStringLiteral("outcome"), then.isString() ? then.toString() : QStringLiteral("auto"));
    return next;
}

QList<QByteArray> linesOf(const QJsonValue &value)
{
    QList<QByteArray> lines;
    if (value.isString())
        lines.append(value.toString().toUtf8());
    // toArray is empty for anything but an array, so a missing value gives no lines. An array item
    // that is not a string gives an empty line.
    for (const QJsonValue &item : value.toArray())
        lines.append(item.toString().toUtf8());
    return lines;
}

QList<int> streams(const QJsonObject &behaviour)
{
    const QString stream = behaviour.value(QStringLiteral("stream")).toString(QStringLiteral("stdout"));
    if (stream == QStringLiteral("stderr"))
        return {2};
    if (stream == QStringLiteral("both"))
        return {1, 2};
    return {1};
}

// At least `bytes` of plain text on each chosen stream, in batches that alternate between the streams, so a
// reader that drains only one pipe stalls the writer.
void flood(Context &context, const QJsonObject &behaviour, bool oneLine)
{
    const qint64 bytes =
        std::clamp<qint64>(behaviour.value(QStringLiteral("bytes")).toInteger(1 << 20), 0, kMaxFloodBytes);
    // For a search the size is only recorded in the context, and nothing is written at this point.
    if (oneLine && context.invocation.command == Command::Search) {
        context.searchPadBytes = bytes;
        return;
    }
    const qint64 lineLength =
        std::clamp<qint64>(behaviour.value(QStringLiteral("lineLength")).toInteger(100), 1, 1 << 20);
    const QByteArray end = context.output.crlf ? "\r\n" : "\n";
    const QList<int> fds = streams(behaviour);
    // The flood writes straight to the descriptors, so text still held by the output has to go
    // first to stay in order.
    context.output.flush();
    QList<qint64> written(fds.size(), 0);
    qint64 lineNumber = 0;
    for (bool more = true; more;) {
        more = false;
        for (qsizetype i = 0; i < fds.size(); ++i) {
            if (written[i] >= bytes)
                continue;
            QByteArray batch;
            const qint64 budget = std::min<qint64>(kBatchBytes, bytes - written[i]);
            if (oneLine) {
                batch = QByteArray(budget, 'x');
            } else {
                // Whole lines only, so the line after the flood starts at a line start.
                while (batch.size() < budget) {
                    QByteArray line = "flood line " + QByteArray::number(++lineNumber) + ' ';
                    line = line.leftJustified(lineLength, 'x', true);
                    batch += line + end;
                }
            }
            Posix::writeAll(fds[i], batch);
            written[i] += batch.size();
            more = more || written[i] < bytes;
        }
    }
    // The newline comes on top of the requested size and only once the whole line is out, so even
    // a size of 0 gives an empty line.
    if (oneLine) {
        for (const int fd : fds)
            Posix::writeAll(fd, end);
    }
}

void hang(Context &context, const QJsonObject &behaviour)
{
    const QJsonValue seconds = behaviour.value(QStringLiteral("seconds"));
    // A number of seconds becomes milliseconds, 2.5 giving 2500, with a limit of 365 days. Without
    // a number the result is -1, which means to hang for ever.
    const qint64 ms =
        seconds.isDouble() ? qint64(std::clamp(seconds.toDouble(), 0.0, 365.0 * 24 * 3600) * 1000) : -1;
    if (behaviour.value(QStringLiteral("ignoreTerm")).toBool())
        std::signal(SIGTERM, SIG_IGN);
    // Flushed before blocking, so a reader sees what came before the hang while it lasts.
    context.output.flush();
    if (behaviour.value(QStringLiteral("growTmp")).toBool() &&
        context.invocation.command == Command::Download)
        Download::growWhileHanging(context, behaviour, ms);
    else if (ms < 0)
        Posix::sleepForever();
    else
        Posix::sleepMs(ms);
    // Later steps in the chain can be ended by SIGTERM again.
    std::signal(SIGTERM, SIG_DFL);
}

[[noreturn]] void killSelf(Context &context, const QString &name)
{
    // Buffered text would be lost, since neither signal lets the process clean up.
    context.output.flush();
    if (name.contains(QStringLiteral("SEGV"))) {
        // No core file for a crash that was asked for.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        // An ignored or handled SIGSEGV would let raise return without ending the process.
        std::signal(SIGSEGV, SIG_DFL);
        std::raise(SIGSEGV);
    }
    ::kill(::getpid(), SIGKILL);
    // The compiler does not know that the kill above ends the process, and a [[noreturn]] function
    // must not return.
    Posix::sleepForever();
}

std::optional<int> runAt(Context &context, const QJsonObject &behaviour, int depth);

// The outcomes that fit every command; std::nullopt when `outcome` is not one of them.
std::optional<int> generic(Context &context, const QString &outcome, const QJsonObject &behaviour, int depth)
{
    Output &output = context.output;
    // Each step goes one level deeper, which is what lets runAt stop a chain that is too long.
    const auto next = [&] { return runAt(context, nextBehaviour(behaviour), depth + 1); };
    if (outcome == QStringLiteral("hang")) {
        hang(context, behaviour);
        return next();
    }
    if (outcome == QStringLiteral("flood") || outcome == QStringLiteral("flood-one-line")) {
        flood(context, behaviour, outcome == QStringLiteral("flood-one-line"));
        return next();
    }
    if (outcome == QStringLiteral("stderr-json")) {
        output.jsonToStderr = true;
        for (const QByteArray &line : linesOf(behaviour.value(QStringLiteral("plain"))))
            output.plainLine(1, line);
        return next();
    }
    if (outcome == QStringLiteral("non-utf8")) {
        const QString where =
            behaviour.value(QStringLiteral("where")).toString(QStringLiteral("stdout-noise"));
        // Inside JSON the bytes are left on the output for a later line to carry. The other
        // choices write a noise line at once.
        if (where == QStringLiteral("inside-json"))
            output.invalidInsideJson = kInvalidUtf8;
        else
            output.plainLine(where == QStringLiteral("stderr") ? 2 : 1, "noise " + kInvalidUtf8 + " noise");
        return next();
    }
    if (outcome == QStringLiteral("crlf")) {
        output.crlf = true;
        return next();
    }
    if (outcome == QStringLiteral("cr-progress")) {
        context.progressFrames = true;
        // A download only gets the flag. For other commands the frames are written here, before
        // the next step.
        if (context.invocation.command != Command::Download) {
            const int frames =
                int(std::clamp<qint64>(behaviour.value(QStringLiteral("frames")).toInteger(5), 1, 1000));
            for (int i = 1; i <= frames; ++i)
                output.progressFrame(qint64(i) * 5000000 / frames, 5000000);
        }
        return next();
    }
    if (outcome == QStringLiteral("no-final-newline")) {
        output.noFinalNewline = true;
        return next();
    }
    if (outcome == QStringLiteral("two-json")) {
        const QJsonValue first = behaviour.value(QStringLiteral("first"));
        if (first.isObject())
            output.plainLine(1, JsonText::value(first));
        else
            output.print(JsonLine::failure(QStringLiteral("this line is superseded by the next one")));
        return next();
    }
    if (outcome == QStringLiteral("json-array-last")) {
        const QJsonValue array = behaviour.value(QStringLiteral("array"));
        output.trailingArray = array.isArray() ? JsonText::value(array)
                                               : QByteArray("[{\"error\":\"array line\",\"success\":false}]");
        return next();
    }
    if (outcome == QStringLiteral("slow-start")) {
        // A given delayMs was already slept in runAt, so the default second applies only when the
        // key is absent. An explicit 0 means no delay.
        if (!behaviour.contains(QStringLiteral("delayMs")))
            Posix::sleepMs(1000);
        return next();
    }
    if (outcome == QStringLiteral("panic")) {
        panic(output, behaviour.value(QStringLiteral("text"))
                          .toString(QStringLiteral(
                              "runtime error: invalid memory address or nil pointer dereference")));
        // 2 is the exit status of a Go program that panics. The chain ends here and "then" is not
        // looked at.
        return 2;
    }
    // killSelf does not return, so control cannot fall through to the checks below.
    if (outcome == QStringLiteral("signal"))
        killSelf(context, behaviour.value(QStringLiteral("signal")).toString(QStringLiteral("SIGKILL")));
    if (outcome == QStringLiteral("mismatch")) {
        context.mismatch = true;
        return next();
    }
    if (outcome == QStringLiteral("error"))
        return context.fail(
            behaviour.value(QStringLiteral("text")).toString(QStringLiteral("something went wrong")));
    // Tells runAt to try the command's own outcomes, which is also how "auto" gets there.
    return std::nullopt;
}

std::optional<int> runAt(Context &context, const QJsonObject &behaviour, int depth)
{
    // The first behaviour has depth 0, so 32 further steps are allowed. Only nested "then" objects
    // can get that far.
    if (depth > kMaxChain)
        return context.setupError(
            QStringLiteral("the \"then\" chain is longer than %1 steps").arg(kMaxChain));
    // Kept in the context, so it outlives this step. A later step with its own "exit" replaces it.
    if (behaviour.value(QStringLiteral("exit")).isDouble())
        context.exitOverride = behaviour.value(QStringLiteral("exit")).toInt();
    // The pause comes before this step's own lines, and the flush lets earlier output be read
    // during it. It is capped at one day.
    if (const qint64 delay = behaviour.value(QStringLiteral("delayMs")).toInteger(0); delay > 0) {
        context.output.flush();
        Posix::sleepMs(std::min<qint64>(delay, 24 * 3600 * 1000));
    }
    for (const QByteArray &line : linesOf(behaviour.value(QStringLiteral("stdoutBefore"))))
        context.output.raw(1, line + '\n');
    for (const QByteArray &line : linesOf(behaviour.value(QStringLiteral("stderrBefore"))))
        context.output.raw(2, line + '\n');

    const QString outcome = behaviour.value(QStringLiteral("outcome")).toString(QStringLiteral("auto"));
    // The generic outcomes are asked first, so a command outcome with the same name would never be
    // reached.
    if (auto status = generic(context, outcome, behaviour, depth))
        return status;
    if (auto status = Commands::run(context, outcome, behaviour))
        return status;
    return context.setupError(QStringLiteral("unknown outcome \"%1\" for %2")
                                  .arg(outcome, commandName(context.invocation.command)));
}

} // namespace

int run(Context &context, const QJsonObject &behaviour)
{
    return runAt(context, behaviour, 0).value_or(1);
}

void panic(Output &output, const QString &text)
{
    // Earlier output goes out before the panic text, as the two may be on different streams.
    output.flush();
    output.raw(2, "panic: " + text.toUtf8() +
                      "\n\ngoroutine 1 [running]:\nmain.main()\n\t/build/ipatool/main.go:21 +0x1d\n");
}

} // namespace OutcomeRunner
