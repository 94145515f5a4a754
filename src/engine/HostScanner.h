#pragma once

#include "BundleFiles.h"

#include "formats/PlistValue.h"

#include <QByteArrayView>
#include <QStringList>

#include <optional>

// Finds the web addresses an app mentions in its text-like resources (property lists, JSON, XML,
// scripts, HTML, text, config files) and the hosts they name. Executables are not scanned.
namespace HostScanner {

struct Result {
    QStringList hosts; // every host, in order of first mention
    QStringList urls;  // at most `maxUrls`
};

inline constexpr int maxFiles = 400;
inline constexpr qint64 sizeLimit = 2'000'000; // files this large or larger are skipped
inline constexpr int maxUrlLength = 400;       // tidied URLs must be shorter
inline constexpr int maxUrls = 40;

// Domains whose URLs are noise in every app (the platform vendor's, public reference sites).
const QStringList &defaultIgnoredDomains();

Result scanHosts(const BundleFiles &app, const QStringList &rels,
                 const QStringList &ignoredDomains = defaultIgnoredDomains());

// Every match of https?://[a-zA-Z0-9._~:/?#\[\]@!$&'()*+,;=%-]+ in `text`, left to right, without
// overlap. Works on bytes: the pattern is pure ASCII, so UTF-8 and Latin-1 text give the same matches.
void findUrls(QByteArrayView text, QList<QByteArray> &matches);
// The URL matches of one file: property lists through their string values, other files as text.
// Unreadable files and files of `sizeLimit` bytes or more give nothing.
QList<QByteArray> urlsInFile(const BundleFiles &app, const QString &relative);
// All string leaves of a property-list value, dictionaries in their stored order, keys left out.
QStringList flatten(const PlistValue &value);
// Strips trailing ; , ) ] } > ' " and keeps the result when it starts with "http" and is short enough.
std::optional<QString> tidy(QStringView text);
// Drops empty strings and case-insensitive duplicates, keeping the first spelling.
QStringList unique(const QStringList &list);
// The host of an absolute URL, as written; nothing when the URL is malformed or has no host.
std::optional<QString> hostOf(QStringView url);

} // namespace HostScanner
