/*
 * Converts between QDateTime and a fixed 20-character UTC text. parseStrict() checks length and
 * separators first, which keeps every index digits() reads in range, and then leaves calendar and
 * clock limits to QDate and QTime.
 */
#include "Iso8601.h"

namespace {

// `count` ASCII digits at `from`, or -1.
int digits(QStringView text, qsizetype from, qsizetype count)
{
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char16_t c = text[i].unicode();
        // Only ASCII digits pass, so a sign, a space or a digit of another script makes the field
        // -1.
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

} // namespace

QString Iso8601::format(const QDateTime &when)
{
    if (!when.isValid())
        return {};
    // Shifted before it is split into fields, so that the Z holds: 12:20 at +02:00 is written as
    // 10:20.
    const QDateTime utc = when.toUTC();
    const QDate date = utc.date();
    const QTime time = utc.time();
    return QString::asprintf("%04d-%02d-%02dT%02d:%02d:%02dZ", date.year(), date.month(), date.day(),
                             time.hour(), time.minute(), time.second());
}

std::optional<QDateTime> Iso8601::parseStrict(QStringView text)
{
    // YYYY-MM-DDTHH:MM:SSZ
    // 0123456789012345678 9
    if (text.size() != 20 || text[4] != u'-' || text[7] != u'-' || text[10] != u'T' || text[13] != u':' ||
        text[16] != u':' || text[19] != u'Z')
        return std::nullopt;
    const int year = digits(text, 0, 4);
    const int month = digits(text, 5, 2);
    const int day = digits(text, 8, 2);
    const int hour = digits(text, 11, 2);
    const int minute = digits(text, 14, 2);
    const int second = digits(text, 17, 2);
    // QDate has no year 0 and QTime no leap second, so both reject those as well.
    if (year < 0 || month < 0 || day < 0 || !QDate::isValid(year, month, day) || hour < 0 || minute < 0 ||
        second < 0 || !QTime::isValid(hour, minute, second))
        return std::nullopt;
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
}

QDateTime Iso8601::nowWholeSeconds()
{
    // Without milliseconds, the value survives format() and parseStrict() unchanged.
    return QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), Qt::UTC);
}
