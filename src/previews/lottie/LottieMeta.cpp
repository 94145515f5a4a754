/*
 * Reads the headline facts of a Lottie document and condenses them into one line of text. Work
 * passes down three steps: the file is mapped, its bytes are parsed, and the parsed value is
 * picked apart. Each step gives up with an empty result when it has nothing to pass on. Single
 * fields are treated more gently: a missing or wrongly typed number becomes 0 and the reading goes
 * on.
 */
#include "previews/lottie/LottieMeta.h"

#include "browser/FileSniffer.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>
#include <limits>

namespace {

// A number only when the document holds one; any other kind (a number written as a string too) is 0.
double numeric(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    return value.isDouble() ? value.toDouble() : 0.0;
}

// Drops the fraction; values beyond the 64-bit range stop at its ends and NaN reads as 0.
std::int64_t truncated(double value)
{
    if (std::isnan(value))
        return 0;
    constexpr double limit = 9223372036854775807.0; // rounds to 2^63
    // The bound itself is excluded because 2^63 is one more than the largest 64-bit integer, and
    // casting an out-of-range double is undefined.
    if (value >= limit)
        return std::numeric_limits<std::int64_t>::max();
    if (value <= -limit)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

} // namespace

std::optional<LottieMeta> LottieMeta::read(const PackageFile &file)
{
    // The mapping has to stay in scope until the parse returns, since the parser is handed a view
    // and not a copy.
    const std::optional<MappedFile> mapped = FileSniffer::map(file);
    if (!mapped)
        return std::nullopt;
    return fromJson(mapped->bytes());
}

std::optional<LottieMeta> LottieMeta::fromJson(QByteArrayView json)
{
    const std::optional<QJsonValue> document = FileSniffer::parseJson(json);
    return document ? fromJson(*document) : std::nullopt;
}

std::optional<LottieMeta> LottieMeta::fromJson(const QJsonValue &document)
{
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.toObject();
    const QJsonValue layers = object.value(QLatin1StringView("layers"));
    if (!layers.isArray())
        return std::nullopt;
    LottieMeta meta;
    meta.layers = layers.toArray().size();
    meta.width = truncated(numeric(object, QLatin1StringView("w")));
    meta.height = truncated(numeric(object, QLatin1StringView("h")));
    meta.fps = numeric(object, QLatin1StringView("fr"));
    // With "ip" 30 and "op" 120 this gives 90 frames; an absent "ip" counts as 0.
    meta.frames = numeric(object, QLatin1StringView("op")) - numeric(object, QLatin1StringView("ip"));
    const QJsonValue version = object.value(QLatin1StringView("v"));
    meta.version = version.isString() ? version.toString() : QString();
    return meta;
}

QString LottieMeta::summary() const
{
    const QString separator = QStringLiteral(" · ");
    // std::round rounds halves away from zero.
    const std::int64_t roundedFps = truncated(std::round(fps));
    // The division uses the exact rate, not the rounded one shown beside it. A rate of zero or
    // less has no meaningful duration.
    const QString duration = fps > 0 ? QString::asprintf("%.1fs", frames / fps) : QStringLiteral("?");
    return QString::number(width) + QChar(0x00D7) + QString::number(height) + separator +
           QString::number(roundedFps) + QStringLiteral(" fps") + separator + duration + separator +
           QString::number(layers) + QStringLiteral(" layers") + separator + QStringLiteral("Bodymovin ") +
           version;
}
