/*
 * Plays a download on disk: it picks an app and a destination, loads the package bytes and writes
 * them through <dest>.tmp at a set pace, ending in a success or a failure line. run first settles
 * the outcomes that need no files, then sets up a Choreography from the outcome, the emulated
 * version and the files already present, and calls transfer before finish. Both return false once
 * a failure line is out, so run just returns status 1. growWhileHanging is a separate path that
 * keeps a partial file growing while a command hangs.
 */
#include "Download.h"

#include "AppCatalog.h"
#include "IpaPayload.h"
#include "Posix.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace Download {

namespace {

constexpr qint64 kMaxFixtureBytes = qint64(1) << 30;
// Bounds disk use when a hang has no time limit; growth stops here but the waiting goes on.
constexpr qint64 kMaxHangGrowth = qint64(256) << 20;
constexpr int kQuickSteps = 3;

// How fast the transfer goes: phase B in `steps` of `stepBytes`, one every `stepMs`.
struct Pace {
    int steps = 10;
    qint64 stepBytes = 1;
    qint64 stepMs = 100;
    bool secondPass = true;
    // When set, the transfer stops once `holdAfterBytes` are in the partial file and goes on only when
    // the file `holdUntil` exists: a test sees the partial file for as long as it needs.
    QString holdUntil;
    qint64 holdAfterBytes = 1;
};

// The numbers are brought into range: at least one step, at least one byte per step, at most an
// hour's pause. A positive "stepBytes" wins over "steps".
Pace paceFor(const QJsonObject &parameters, qint64 size, int defaultSteps, qint64 defaultStepMs)
{
    Pace pace;
    pace.steps =
        int(std::clamp<qint64>(parameters.value(QStringLiteral("steps")).toInteger(defaultSteps), 1, 100000));
    const qint64 stepBytes = parameters.value(QStringLiteral("stepBytes")).toInteger(0);
    // Rounded up so that the chunks cover the size in at most `steps` writes: 1001 bytes in 10
    // steps gives nine chunks of 101 and a last one of 92. An empty payload still gets 1, since a
    // chunk of 0 would keep a write loop from advancing.
    pace.stepBytes = stepBytes > 0 ? stepBytes : std::max<qint64>(1, (size + pace.steps - 1) / pace.steps);
    pace.stepMs = std::clamp<qint64>(parameters.value(QStringLiteral("stepMs")).toInteger(defaultStepMs), 0,
                                     3600 * 1000);
    pace.secondPass = parameters.value(QStringLiteral("secondPass")).toBool(true);
    pace.holdUntil = parameters.value(QStringLiteral("holdUntil")).toString();
    pace.holdAfterBytes =
        std::max<qint64>(1, parameters.value(QStringLiteral("holdAfterBytes")).toInteger(1));
    return pace;
}

// Falls back to an invented app when the catalogue has no match, so a download does not depend on
// the app being listed. For com.example.demo the name becomes "demo".
App appFor(const Context &context)
{
    const Invocation &invocation = context.invocation;
    if (const auto app =
            AppCatalog::find(AppCatalog::apps(context.controls), invocation.bundleId, invocation.appId))
        return *app;
    App app;
    app.bundleId = invocation.bundleId ? QString::fromUtf8(*invocation.bundleId) : QString();
    app.id = invocation.appId.value_or(1234567890);
    app.name = app.bundleId.isEmpty() ? QStringLiteral("App") : app.bundleId.section(u'.', -1);
    app.version = QStringLiteral("1.0");
    return app;
}

// The real tool's default name: bundle id, track id and version; without a bundle id given, no bundle part.
QString defaultName(const Context &context, const App &app)
{
    // For track id 123 without a bundle id, an app with no version yields 123_unknown.ipa from 2.2
    // on and 123_.ipa before.
    QString version = app.version;
    if (version.isEmpty())
        version = context.controls.atLeast(2, 2) ? QStringLiteral("unknown") : QString();
    const QString stem = QStringLiteral("%1_%2").arg(app.id).arg(version);
    return (context.invocation.bundleId ? app.bundleId + u'_' : QString()) + stem + QStringLiteral(".ipa");
}

QString joined(const QString &folder, const QString &name)
{
    return QDir::cleanPath(folder + u'/' + name);
}

// --output as a file path is used as it is; an existing folder gets the default name inside it; no
// --output means the default name in the working folder.
QString destinationFor(const Context &context, const App &app)
{
    if (!context.invocation.output)
        return defaultName(context, app);
    const QString output = QFile::decodeName(*context.invocation.output);
    return Posix::isDirectory(output) ? joined(output, defaultName(context, app)) : output;
}

// std::nullopt means setupError has already reported the problem, so callers add no message of
// their own.
std::optional<QByteArray> loadPayload(Context &context, const App &app)
{
    const QString path = context.controls.fixturePath;
    if (path.isEmpty())
        return IpaPayload::minimalIpa(
            app.bundleId.isEmpty() ? QStringLiteral("com.example.app") : app.bundleId, app.version);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        context.setupError(QStringLiteral("cannot open the fixture %1").arg(path));
        return std::nullopt;
    }
    if (file.size() > kMaxFixtureBytes) {
        context.setupError(QStringLiteral("the fixture %1 is larger than 1 GiB").arg(path));
        return std::nullopt;
    }
    return file.readAll();
}

qint64 fileSize(const QString &path)
{
    struct stat st;
    return ::stat(Posix::encodePath(path).constData(), &st) == 0 ? qint64(st.st_size) : -1;
}

// Returns the descriptor or the negated errno, so the reason survives in the return value and
// callers pass -fd to Posix::errorText.
int openFile(const QString &path, int flags)
{
    const int fd = ::open(Posix::encodePath(path).constData(), flags | O_CLOEXEC, 0644);
    return fd >= 0 ? fd : -errno;
}

bool plant(const QString &path, const QByteArray &bytes)
{
    const int fd = openFile(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0)
        return false;
    const bool written = Posix::writeAll(fd, bytes);
    ::close(fd);
    return written;
}

QByteArray readBack(const QString &path, qint64 size)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.read(size) : QByteArray();
}

// The file sequence of one download, phase by phase; each phase leaves on disk what the real tool leaves
// when it stops there.
class Choreography {
public:
    // Fresh empties the partial file; Resume keeps it if its bytes match the payload;
    // WriteFromStart overwrites it from offset 0 and ends in a failure.
    enum class Temporary { Fresh, Resume, WriteFromStart };

    Choreography(Context &context, QString destination, QByteArray payload, QByteArray patched, Pace pace)
        : m_context(context), m_destination(std::move(destination)),
          m_temporary(m_destination + QStringLiteral(".tmp")), m_payload(std::move(payload)),
          m_patched(std::move(patched)), m_pace(pace)
    {
    }

    Temporary temporary = Temporary::Fresh;
    bool overwriteWithoutTruncating = false; // the old destination bug
    double stopAt = 1.0;                     // fraction of the transfer before the connection drops
    QString interruptedText;

    // Phase B: the network transfer into <dest>.tmp. False after printing the failure.
    bool transfer()
    {
        // O_TRUNC is left out for the other two modes because the old length and content, read
        // just below, decide what is sent. The open also creates a missing file, so `existing` is
        // then 0, not -1.
        int fd = openFile(m_temporary, O_WRONLY | O_CREAT | (temporary == Temporary::Fresh ? O_TRUNC : 0));
        if (fd < 0)
            return failed(QStringLiteral("failed to download file: failed to open file: open %1: %2")
                              .arg(m_temporary, Posix::errorText(-fd)));
        QByteArray source = m_payload;
        qint64 already = 0;
        const qint64 existing = fileSize(m_temporary);
        if (temporary == Temporary::Resume) {
            // A range request that the server honours: keep a partial file that matches, else start over.
            if (existing > 0 && existing <= m_payload.size() &&
                readBack(m_temporary, existing) == m_payload.left(existing)) {
                // With 400 matching bytes of 1000, `source` is the last 600 and the offset moves
                // to the end of the file. A partial file that is already complete leaves nothing
                // to write.
                already = existing;
                source = m_payload.mid(existing);
                ::lseek(fd, 0, SEEK_END);
            } else if (::ftruncate(fd, 0) != 0) {
                ::close(fd);
                return failed(QStringLiteral("failed to download file: failed to truncate file: %1")
                                  .arg(Posix::errorText(errno)));
            }
        } else if (temporary == Temporary::WriteFromStart) {
            // The remaining bytes are asked for, but written from offset 0 over the old partial file.
            if (existing > 0 && existing < m_payload.size())
                source = m_payload.mid(existing);
            ::lseek(fd, 0, SEEK_SET);
        }
        const qint64 total = m_payload.size();
        qint64 amount = source.size();
        // The fraction is of the whole payload, so bytes kept from an earlier run count towards
        // it: 0.4 of 1000 with 100 kept writes 300 more. The clamp covers a file that is already
        // past that point.
        if (stopAt < 1.0)
            amount = std::clamp<qint64>(qint64(double(total) * stopAt) - already, 0, source.size());
        const bool frames = m_context.progressFrames || !m_context.invocation.nonInteractive ||
                            !m_context.controls.atLeast(2, 1, 4);
        const bool written = grow(fd, QByteArrayView(source).first(amount), m_pace.stepBytes, m_pace.stepMs,
                                  frames, already, total);
        // Kept before close, which may change errno.
        const int writeError = errno;
        ::close(fd);
        if (!written)
            return failed(QStringLiteral("failed to download file: failed to write file: %1")
                              .arg(Posix::errorText(writeError)));
        if (stopAt < 1.0)
            return failed(interruptedText);
        // With 400 old bytes of 1000, the 600 requested bytes land at offset 0 and the file ends
        // up without its beginning, so it is no valid package. The emptied destination and the
        // partial file both stay on disk.
        if (temporary == Temporary::WriteFromStart) {
            plant(m_destination, {});
            return failed(QStringLiteral(
                "failed to apply patches: failed to open zip reader: zip: not a valid zip file"));
        }
        return true;
    }

    // Phases C to F: the patched copy at dest, the temporary file deleted, written again (the protection
    // data replication) and renamed onto dest.
    bool finish()
    {
        // Half the pause and at most three chunks keep the patch phases brief next to the
        // transfer, yet still in steps: 1000 bytes go out as 334, 334 and 332.
        const qint64 quickMs = m_pace.stepMs / 2;
        const qint64 quickBytes = std::max<qint64>(1, (m_patched.size() + kQuickSteps - 1) / kQuickSteps);
        const qint64 oldSize = overwriteWithoutTruncating ? std::max<qint64>(fileSize(m_destination), 0) : 0;
        // Without O_TRUNC the new bytes replace the start of an old file and its tail stays: 1200
        // bytes over 5000 leave 5000.
        int fd = openFile(m_destination, O_WRONLY | O_CREAT | (overwriteWithoutTruncating ? 0 : O_TRUNC));
        if (fd < 0)
            return failed(QStringLiteral("failed to apply patches: failed to open file: open %1: %2")
                              .arg(m_destination, Posix::errorText(-fd)));
        bool written = grow(fd, m_patched, quickBytes, quickMs, false, 0, 0);
        ::close(fd);
        if (!written)
            return failed(QStringLiteral("failed to apply patches: failed to write file: %1")
                              .arg(Posix::errorText(errno)));

        ::unlink(Posix::encodePath(m_temporary).constData());
        // During this pause the destination stands alone with no .tmp beside it; a watcher could
        // take it for the finished download although a second pass follows.
        Posix::sleepMs(m_pace.stepMs);
        // Leftover bytes behind the new package count as damage, so the run ends with the
        // destination in place and the temporary file gone. An old file no longer than the new one
        // is covered completely and the run goes on.
        if (overwriteWithoutTruncating && oldSize > m_patched.size())
            return failed(QStringLiteral("failed to open zip reader"));

        fd = openFile(m_temporary, O_WRONLY | O_CREAT | O_TRUNC);
        if (fd < 0)
            return failed(QStringLiteral("failed to replicate sinf: failed to open file: open %1: %2")
                              .arg(m_temporary, Posix::errorText(-fd)));
        written =
            grow(fd, m_patched, m_pace.secondPass ? quickBytes : m_patched.size(), quickMs, false, 0, 0);
        ::close(fd);
        if (!written)
            return failed(QStringLiteral("failed to replicate sinf: failed to write file: %1")
                              .arg(Posix::errorText(errno)));

        ::unlink(Posix::encodePath(m_destination).constData());
        // The destination is absent between the unlink above and this rename, so whoever polls for
        // it must expect it to vanish for a moment.
        if (::rename(Posix::encodePath(m_temporary).constData(),
                     Posix::encodePath(m_destination).constData()) != 0)
            return failed(QStringLiteral("failed to replicate sinf: rename %1 %2: %3")
                              .arg(m_temporary, m_destination, Posix::errorText(errno)));
        return true;
    }

    // The short-cut our runner once assumed: one growing temporary file renamed onto dest.
    bool simple()
    {
        const int fd = openFile(m_temporary, O_WRONLY | O_CREAT | O_TRUNC);
        if (fd < 0)
            return failed(QStringLiteral("failed to download file: failed to open file: open %1: %2")
                              .arg(m_temporary, Posix::errorText(-fd)));
        const bool written = grow(fd, m_payload, m_pace.stepBytes, m_pace.stepMs, false, 0, 0);
        ::close(fd);
        if (!written)
            return failed(QStringLiteral("failed to download file: failed to write file: %1")
                              .arg(Posix::errorText(errno)));
        if (::rename(Posix::encodePath(m_temporary).constData(),
                     Posix::encodePath(m_destination).constData()) != 0)
            return failed(QStringLiteral("failed to download file: rename %1 %2: %3")
                              .arg(m_temporary, m_destination, Posix::errorText(errno)));
        return true;
    }

private:
    bool failed(const QString &text)
    {
        m_context.fail(text);
        return false;
    }

    // Writes `bytes` in chunks, pausing after each, optionally drawing a progress frame per chunk.
    bool grow(int fd, QByteArrayView bytes, qint64 chunk, qint64 pauseMs, bool frames, qint64 base,
              qint64 total)
    {
        // Empty input returns true without a pause, a frame or a hold.
        for (qint64 at = 0; at < bytes.size();) {
            const qint64 size = std::min<qint64>(chunk, bytes.size() - at);
            if (!Posix::writeAll(fd, bytes.sliced(at, size)))
                return false;
            at += size;
            if (frames)
                m_context.output.progressFrame(base + at, total);
            // m_held limits the hold to once per download, though the passes share this function.
            // The wait has no time limit: the test must create the file. If the transfer stays
            // below the limit, a later pass can still trigger the hold.
            if (!m_pace.holdUntil.isEmpty() && !m_held && base + at >= m_pace.holdAfterBytes) {
                m_held = true;
                while (!Posix::exists(m_pace.holdUntil))
                    Posix::sleepMs(20);
            }
            Posix::sleepMs(pauseMs);
        }
        return true;
    }

    Context &m_context;
    // Must stay declared ahead of m_temporary: members are initialised in declaration order, and
    // m_temporary is built from this one after the constructor argument has been moved from.
    QString m_destination;
    QString m_temporary;
    QByteArray m_payload;
    QByteArray m_patched;
    Pace m_pace;
    bool m_held = false;
};

int succeed(Context &context, const QString &output, bool reportOutput, const QJsonObject &parameters)
{
    JsonLine line;
    if (reportOutput)
        line.text("output", output);
    if (context.controls.atLeast(2, 1, 6))
        line.flag("purchased", parameters.value(QStringLiteral("purchased")).toBool(false));
    line.flag("success", true);
    context.output.print(line);
    return 0;
}

// The patch phase adds iTunesMetadata.plist, as the real tool does, only when asked: by default the file
// at dest is the fixture byte for byte, which is what tests compare against.
QByteArray patchedPayload(const QByteArray &payload, const App &app, const QJsonObject &parameters)
{
    if (!parameters.value(QStringLiteral("addMetadata")).toBool())
        return payload;
    const QByteArray patched =
        IpaPayload::withEntry(payload, "iTunesMetadata.plist",
                              IpaPayload::metadataPlist(app.id, app.bundleId, app.name, app.version));
    // If no patched package comes back, the payload is used as it is rather than an empty file.
    return patched.isEmpty() ? payload : patched;
}

// std::nullopt means the name is not one of these and run goes on. A match returns status 1 before
// the session is read or a file is touched, so these outcomes need no login.
std::optional<int> namedFailure(Context &context, const QString &outcome, const QJsonObject &parameters)
{
    const QString wrap = QStringLiteral("failed to download file: ");
    if (outcome == QStringLiteral("license-required"))
        return context.fail(context.legacyWrapped(wrap, QStringLiteral("license is required")));
    if (outcome == QStringLiteral("expired"))
        return context.fail(context.legacyWrapped(wrap, QStringLiteral("password token is expired")));
    if (outcome == QStringLiteral("expired-needs-code"))
        return context.fail(context.legacyWrapped(wrap, QStringLiteral("auth code is required")));
    if (outcome == QStringLiteral("sign-in-required"))
        return context.fail(
            context.legacyWrapped(wrap, QStringLiteral("received error: ") +
                                            parameters.value(QStringLiteral("text"))
                                                .toString(QStringLiteral("Sign In to the iTunes Store"))));
    if (outcome == QStringLiteral("not-found"))
        return context.fail(context.legacyWrapped(wrap, QStringLiteral("app not found")));
    return std::nullopt;
}

} // namespace

// std::nullopt tells the caller that the outcome is unknown here; a value is the exit status, with
// the report already printed.
std::optional<int> run(Context &context, const QString &outcome, const QJsonObject &parameters)
{
    if (auto status = namedFailure(context, outcome, parameters))
        return status;
    static const QStringList choreographed = {QStringLiteral("auto"),
                                              QStringLiteral("ok"),
                                              QStringLiteral("slow"),
                                              QStringLiteral("interrupted"),
                                              QStringLiteral("stale-tmp"),
                                              QStringLiteral("existing-dest"),
                                              QStringLiteral("simple"),
                                              QStringLiteral("other-name"),
                                              QStringLiteral("other-name-silent"),
                                              QStringLiteral("other-name-older"),
                                              QStringLiteral("missing-folder")};
    if (!choreographed.contains(outcome))
        return std::nullopt;

    const bool automatic = outcome == QStringLiteral("auto") || outcome == QStringLiteral("ok") ||
                           outcome == QStringLiteral("slow");
    // The other outcomes skip the session check, so a test can reach them without logging in
    // first.
    if (automatic) {
        Session::Account account;
        if (auto status = context.requireSession(&account))
            return status;
    }
    const App app = appFor(context);
    QString destination = destinationFor(context, app);
    if (outcome == QStringLiteral("missing-folder"))
        return context.fail(
            QStringLiteral("failed to download file: failed to open file: open %1.tmp: no such "
                           "file or directory")
                .arg(destination));
    // With --output /tmp/a.ipa the file goes to its default name in /tmp, and the requested path
    // is left untouched.
    const bool otherName = outcome.startsWith(QStringLiteral("other-name"));
    if (otherName) {
        // Beside the requested path, under the tool's own name for the file.
        destination = joined(QFileInfo(destination).path(), defaultName(context, app));
    }

    const auto payload = loadPayload(context, app);
    if (!payload)
        return 3;
    const QByteArray patched = patchedPayload(*payload, app, parameters);
    const bool slow = outcome == QStringLiteral("slow");
    // For larger payloads the transfer's pauses add up to about 4 s for slow (20 x 200 ms) and 1 s
    // otherwise (10 x 100 ms), unless parameters change the pace.
    const Pace pace = paceFor(parameters, payload->size(), slow ? 20 : 10, slow ? 200 : 100);
    Choreography choreography(context, destination, *payload, patched, pace);
    const QString temporary = destination + QStringLiteral(".tmp");

    if (outcome == QStringLiteral("simple")) {
        if (!choreography.simple())
            return 1;
        return succeed(context, destination, true, parameters);
    }
    if (outcome == QStringLiteral("other-name-older")) {
        const QString older = joined(
            QFileInfo(destination).path(),
            parameters.value(QStringLiteral("olderName")).toString(QStringLiteral("zzz.older.cached.ipa")));
        plant(older, *payload);
        const timeval dayBefore[2] = {{::time(nullptr) - 86400, 0}, {::time(nullptr) - 86400, 0}};
        ::utimes(Posix::encodePath(older).constData(), dayBefore);
    }

    // Looked up before the planting below, because the version rules depend on what was there
    // beforehand, not on files made for the outcome.
    const bool temporaryExists = Posix::exists(temporary);
    const bool destinationExists = Posix::exists(destination);
    const Version &version = context.controls.emulate;
    // In automatic runs an existing partial file leads to failure from 2.3 up to but not including
    // 2.6; from 2.6 on it is resumed, and before 2.3 it is emptied. From 2.3 on with no partial
    // file Resume is chosen too, and it writes the whole payload.
    if (outcome == QStringLiteral("stale-tmp") ||
        (automatic && temporaryExists && version >= Version{2, 3, 0} && version < Version{2, 6, 0})) {
        if (!temporaryExists)
            plant(temporary, payload->left(payload->size() * 2 / 5));
        choreography.temporary = Choreography::Temporary::WriteFromStart;
    } else if (automatic && version >= Version{2, 3, 0}) {
        choreography.temporary = Choreography::Temporary::Resume;
    }
    if (outcome == QStringLiteral("existing-dest") ||
        (automatic && destinationExists && version <= Version{2, 3, 0})) {
        // The old file has to be longer than the patched one for the failure to show: payload 1000
        // and patched 1200 give 1000 + 65736 = 66736 bytes, 65536 too many. A longer file from the
        // test is left alone.
        if (outcome == QStringLiteral("existing-dest") && fileSize(destination) <= patched.size())
            plant(destination, *payload + QByteArray(patched.size() - payload->size() + 65536, 'X'));
        choreography.overwriteWithoutTruncating = true;
    }
    if (outcome == QStringLiteral("interrupted")) {
        // Kept below 1.0 because transfer reads 1.0 as no interruption; a fraction of 0 leaves an
        // empty partial file.
        choreography.stopAt =
            std::clamp(parameters.value(QStringLiteral("fraction")).toDouble(0.4), 0.0, 0.999999);
        // 2.6 words this "download is incomplete"; pass that as "text" to see it.
        choreography.interruptedText =
            parameters.value(QStringLiteral("text"))
                .toString(QStringLiteral("failed to download file: failed to write file: unexpected EOF"));
    }

    // finish must not run after a failed transfer: it would replace the state on disk that the
    // failure is meant to leave.
    if (!choreography.transfer() || !choreography.finish())
        return 1;
    return succeed(context, destination, outcome != QStringLiteral("other-name-silent"), parameters);
}

// A negative `ms` means no end. The partial file is appended to and left in place, and no success
// or failure line is printed here.
void growWhileHanging(Context &context, const QJsonObject &parameters, qint64 ms)
{
    const App app = appFor(context);
    const auto payload = loadPayload(context, app);
    const int fd =
        payload && !payload->isEmpty()
            ? openFile(destinationFor(context, app) + QStringLiteral(".tmp"), O_WRONLY | O_CREAT | O_APPEND)
            : -1;
    // Without bytes or a file to write, the hang still lasts as long as requested.
    if (fd < 0) {
        if (ms < 0)
            Posix::sleepForever();
        Posix::sleepMs(ms);
        return;
    }
    const Pace pace = paceFor(parameters, payload->size(), 10, 100);
    QElapsedTimer clock;
    clock.start();
    qint64 written = 0;
    while (ms < 0 || clock.elapsed() < ms) {
        if (written < kMaxHangGrowth) {
            // Cycle through the payload, so the file keeps growing past its size.
            const qint64 at = written % payload->size();
            // Cut at the end of the payload: with 1000 bytes and steps of 300 the fourth write is
            // 100 long and the next starts at 0 again.
            const qint64 size = std::min<qint64>(pace.stepBytes, payload->size() - at);
            // A failed write moves the counter to the cap, so growth ends and the loop just waits.
            if (!Posix::writeAll(fd, QByteArrayView(*payload).sliced(at, size)))
                written = kMaxHangGrowth;
            written += size;
        }
        // At least 10 ms, so a "stepMs" of 0 does not make the loop spin; with a time limit the
        // last sleep is cut to what remains.
        const qint64 pause = std::max<qint64>(pace.stepMs, 10);
        Posix::sleepMs(ms < 0 ? pause : std::min(pause, std::max<qint64>(ms - clock.elapsed(), 0)));
    }
    ::close(fd);
}

} // namespace Download
