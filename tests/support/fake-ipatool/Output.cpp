/*
 * Turns log lines into JSON or text bytes and hands them to Posix::writeAll(). print() parks its
 * line in m_pending after flushing the one before; raw(), plainLine() and progressFrame() flush it
 * too, so output keeps the order of the calls. finish() must come last: it alone applies the final
 * shapes, and without it a parked line is never written.
 */
#include "Output.h"

#include "Posix.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <utility>

namespace {

constexpr int kBarWidth = 30;

// A fixed time that does not parse as an ISO date is shown as it stands; 2024-01-02T15:04:05
// becomes 3:04PM.
QString kitchenTime(const QByteArray &fixed)
{
    QDateTime when = QDateTime::currentDateTime();
    if (!fixed.isEmpty()) {
        when = QDateTime::fromString(QString::fromUtf8(fixed), Qt::ISODate);
        if (!when.isValid())
            return QString::fromUtf8(fixed);
    }
    return QLocale::c().toString(when, QStringLiteral("h:mmAP"));
}

} // namespace

Output::Output(bool json, QByteArray fixedTime) : m_json(json), m_fixedTime(std::move(fixedTime)) {}

QByteArray Output::timeValue() const
{
    if (!m_fixedTime.isEmpty())
        return m_fixedTime;
    const QDateTime now = QDateTime::currentDateTime();
    QByteArray text = QLocale::c().toString(now, QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toLatin1();
    const int offset = now.offsetFromUtc();
    if (offset == 0)
        return text + 'Z';
    // Taking the absolute value first keeps both parts positive: -12600 seconds gives 210 minutes
    // and so -03:30.
    const int minutes = std::abs(offset) / 60;
    return text + (offset < 0 ? '-' : '+') + QByteArray::number(minutes / 60).rightJustified(2, '0') + ':' +
           QByteArray::number(minutes % 60).rightJustified(2, '0');
}

QByteArray Output::render(const JsonLine &line, bool last) const
{
    if (!m_json)
        return line.toText(kitchenTime(m_fixedTime));
    return line.toJson(timeValue(), last ? QByteArrayView(invalidInsideJson) : QByteArrayView());
}

void Output::print(const JsonLine &line)
{
    flush();
    // In text mode errors go to standard error; in JSON mode they stay on standard output unless
    // jsonToStderr is set.
    const bool toStderr = jsonToStderr || (!m_json && line.level() == JsonLine::Level::Error);
    QByteArray prefix;
    if (m_afterFrames) {
        // The bar's closing "clear" and the JSON share one physical line, separated only by CR.
        prefix = '\r' + QByteArray(kBarWidth + 30, ' ') + '\r';
        m_afterFrames = false;
    }
    m_pending = Pending{line, toStderr ? 2 : 1, prefix};
}

void Output::flush()
{
    if (!m_pending)
        return;
    const Pending pending = *std::exchange(m_pending, std::nullopt);
    Posix::writeAll(pending.fd, pending.prefix + render(pending.line, false) + lineEnd());
}

void Output::finish()
{
    QByteArray bytes;
    int fd = jsonToStderr ? 2 : 1;
    if (m_pending) {
        Pending pending = *std::exchange(m_pending, std::nullopt);
        if (finalSuccess)
            pending.line.setFlag("success", *finalSuccess);
        fd = pending.fd;
        bytes = pending.prefix + render(pending.line, true);
        // This inner line end is written even with noFinalNewline, which affects only the very end
        // of the bytes.
        if (!trailingArray.isEmpty())
            bytes += lineEnd() + trailingArray;
    } else {
        bytes = trailingArray;
    }
    if (bytes.isEmpty())
        return;
    if (!noFinalNewline)
        bytes += lineEnd();
    Posix::writeAll(fd, bytes);
}

void Output::plainLine(int fd, QByteArrayView text)
{
    raw(fd, text.toByteArray() + lineEnd());
}

void Output::raw(int fd, QByteArrayView bytes)
{
    flush();
    Posix::writeAll(fd, bytes);
}

void Output::progressFrame(qint64 done, qint64 total)
{
    // A total of 0 would break the division, and a percentage outside 0 to 100 would give a
    // negative fill or padding. For 512 of 2048 bytes the frame shows 25%, 7 marks, 23 blanks and
    // (0/2 kB).
    const qint64 whole = std::max<qint64>(total, 1);
    const int percent = int(std::clamp<qint64>(done * 100 / whole, 0, 100));
    const int filled = percent * kBarWidth / 100;
    const QByteArray frame = "\r" + QByteArray::number(percent).rightJustified(3, ' ') + "% |" +
                             QByteArray(filled, '#') + QByteArray(kBarWidth - filled, ' ') + "| (" +
                             QByteArray::number(done / 1024) + '/' + QByteArray::number(total / 1024) +
                             " kB)";
    raw(1, frame);
    m_afterFrames = true;
}
