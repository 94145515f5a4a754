/*
 * Turns model values into the texts on screen with free functions that keep no state. The download
 * label uses the same test for a usable total as the progress fraction, so bar and text agree on
 * when a share can be shown.
 */
#include "ViewTexts.h"

#include <QRegularExpression>

#include "platform/ByteCount.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace ViewTexts {

namespace {

const QString dot = QStringLiteral(" \u00B7 ");

} // namespace

QString firstCharacter(const QString &text)
{
    if (text.isEmpty())
        return QString();
    // A character outside the basic plane, such as an emoji, takes two QChars; taking one would
    // leave half a character.
    return text.front().isHighSurrogate() && text.size() > 1 ? text.left(2) : text.left(1);
}

QString initials(const QString &accountName, const QString &accountEmail)
{
    // "one two three" gives "OT". An e-mail has no spaces as a rule, so it gives a single letter.
    const QString source = accountName.isEmpty() ? accountEmail : accountName;
    const QStringList pieces = source.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QString letters;
    for (qsizetype i = 0; i < std::min<qsizetype>(2, pieces.size()); ++i)
        letters += firstCharacter(pieces[i]);
    return letters.isEmpty() ? QStringLiteral("A") : letters.toUpper();
}

QString priceBadge(double price)
{
    // Written as a negation so that NaN, which fails every comparison, also counts as free.
    if (!(price > 0))
        return QStringLiteral("Free");
    return QString::asprintf("%.2f", price);
}

QString resultSubtitle(const StoreApp &app)
{
    if (app.sizeBytes && *app.sizeBytes >= 1)
        return app.bundleId + dot + ByteCount::format(*app.sizeBytes);
    return app.bundleId;
}

std::optional<double> downloadFraction(std::int64_t done, std::optional<std::int64_t> total)
{
    // A total of 0 or less counts as unknown, which also rules out a division by zero below.
    if (!total || *total < 1)
        return std::nullopt;
    return std::min(double(done) / double(*total), 0.99);
}

QString downloadLabel(std::int64_t done, std::optional<std::int64_t> total)
{
    QString label = QStringLiteral("Downloading") + dot + ByteCount::format(done);
    // The fraction only tells whether the total is usable; a value here means that *total exists
    // and is at least 1.
    if (const std::optional<double> fraction = downloadFraction(done, total)) {
        // Multiply before dividing: 29 of 100 is 29 %, where 0.29 × 100 in doubles truncates to 28.
        const long double share = static_cast<long double>(std::max<std::int64_t>(done, 0)) * 100 / *total;
        // 100 of 100 bytes still reads 99%, in step with the cap in downloadFraction().
        const int percent = int(std::min<long double>(std::floor(share), 99));
        label += QStringLiteral(" / ") + ByteCount::format(*total) + dot + QString::number(percent) +
                 QLatin1Char('%');
    }
    return label;
}

QString cacheLabel(std::int64_t bytes, int fileCount)
{
    if (fileCount == 0)
        return QStringLiteral("Cache empty");
    return QStringLiteral("Cache ") + ByteCount::format(bytes) + dot + QString::number(fileCount) +
           (fileCount == 1 ? QStringLiteral(" file") : QStringLiteral(" files"));
}

QString factsLine(const AnalysisRecord &record)
{
    return record.versionLabel() + dot + QStringLiteral("min iOS ") + record.minimumOS + dot +
           record.confidence;
}

QString createdAtLabel(const QDateTime &createdAt, const QLocale &locale)
{
    // The locale's long date without the weekday and with the month's short name: "MMM d, yyyy" in
    // English, "d. MMM yyyy" in German.
    QString format = locale.dateFormat(QLocale::LongFormat);
    // "dddd, MMMM d, yyyy" becomes "MMMM d, yyyy" here and "MMM d, yyyy" after the next step.
    format.remove(QRegularExpression(QStringLiteral("d{4}[,.]?\\s*")));
    format.replace(QRegularExpression(QStringLiteral("M{4}")), QStringLiteral("MMM"));
    // Date and time are both taken from this one local value, so they cannot fall on different
    // days near midnight.
    const QDateTime local = createdAt.toLocalTime();
    return locale.toString(local.date(), format.trimmed()) + QStringLiteral(", ") +
           locale.toString(local.time(), QLocale::ShortFormat);
}

} // namespace ViewTexts
