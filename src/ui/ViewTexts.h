#pragma once

#include "engine/AnalysisRecord.h"
#include "store/StoreApp.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <cstdint>
#include <optional>

// The texts the window derives from model values, kept apart from the widgets so that their rules can be
// tested on their own.
namespace ViewTexts {

// The first character of `text`, whole also outside the basic plane; empty for empty text.
QString firstCharacter(const QString &text);

// Up to two upper-case initials of the account name (else its e-mail), "A" when there is nothing.
QString initials(const QString &accountName, const QString &accountEmail);

// "Free" for a price of 0 or less, else the price with two decimals and no currency sign.
QString priceBadge(double price);

// The bundle id, then " · " and the size when the size is known and at least 1 byte.
QString resultSubtitle(const StoreApp &app);

// The share of a download done, capped at 0.99 so the bar never shows completion before the end; nothing
// when the total is unknown.
std::optional<double> downloadFraction(std::int64_t done, std::optional<std::int64_t> total);
// "Downloading · 1.2 MB / 5 MB · 24%", or "Downloading · 1.2 MB" when the total is unknown.
QString downloadLabel(std::int64_t done, std::optional<std::int64_t> total);

// "Cache empty", or "Cache 1.5 MB · 1 file" / "… · 2 files".
QString cacheLabel(std::int64_t bytes, int fileCount);

// "v2.4.1 (817) · min iOS 15.0 · High"
QString factsLine(const AnalysisRecord &record);

// A record's creation time in the locale's abbreviated date and short time, e.g. "Dec 13, 2026, 11:22 PM".
QString createdAtLabel(const QDateTime &createdAt, const QLocale &locale = QLocale());

} // namespace ViewTexts
