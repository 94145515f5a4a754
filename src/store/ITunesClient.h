#pragma once

#include "StoreApp.h"
#include "platform/Expected.h"
#include "platform/StopToken.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QLocale>
#include <QStringList>
#include <QUrl>

#include <optional>

// The store's public catalogue service: search by name, look up by bundle id, fill in icons and sizes,
// fetch artwork. Every operation blocks its calling thread until the answers are in or its job stops, so
// it is called from background tasks only; nothing is shared between calls.
namespace ITunesClient {

// Where the service lives: "https://itunes.apple.com", or the address in ZENTROPE_STORE_URL.
QUrl baseURL();
// "us", then the lower-case region of `locale` when it has one other than the United States.
QStringList countries(const QLocale &locale = QLocale());

// A name search, or a bundle-id lookup when the trimmed term contains a dot. A blank term asks nothing.
Expected<QList<StoreApp>> search(const QString &term, const StopToken &stop = {});
// Fills in the icon (and a missing size) of apps that have no icon, by batched id lookups per country.
// Never fails; same length and order as `apps`.
QList<StoreApp> enrich(const QList<StoreApp> &apps, const QLocale &locale = QLocale(),
                       const StopToken &stop = {});
// The artwork image of an app as the service delivers it, or nothing.
std::optional<QByteArray> artwork(const QString &bundleId, const QLocale &locale = QLocale(),
                                  const StopToken &stop = {});

// Whether `url` is an http or https address, the only kind the client fetches or hands on as an icon.
bool isWebAddress(const QUrl &url);

// Building blocks, public for tests.
QUrl queryURL(const QString &term);
QUrl lookupURL(const QString &bundleId);
QUrl batchLookupURL(const QList<qint64> &ids, const QString &country);
QUrl artworkLookupURL(const QString &bundleId, const QString &country);
// GETs `url` and parses its "results" into apps.
Expected<QList<StoreApp>> fetch(const QUrl &url, const StopToken &stop = {});
// The apps of a parsed answer: an object with an array "results"; anything else gives an empty list.
QList<StoreApp> parseResults(const QJsonValue &answer);

// Consecutive pieces of `size` items; the last may be shorter.
template <typename T> QList<QList<T>> chunked(const QList<T> &items, qsizetype size)
{
    QList<QList<T>> pieces;
    for (qsizetype start = 0; start < items.size(); start += size)
        pieces.append(items.mid(start, size));
    return pieces;
}

} // namespace ITunesClient
