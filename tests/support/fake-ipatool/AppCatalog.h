#pragma once

#include "Controls.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// One app as the real tool prints it in search results.
struct App {
    qint64 id = 0;
    QString bundleId;
    QString name;
    QString version;
    double price = 0.0;

    bool operator==(const App &) const = default;
};

// The apps the stand-in knows: the scenario's list, or a default one full of traps for a parser.
namespace AppCatalog {

QList<App> apps(const Controls &controls);
std::optional<App> find(const QList<App> &apps, const std::optional<QByteArray> &bundleId,
                        std::optional<qint64> id);
// {"id":..,"bundleID":..,"name":..,"version":..,"price":..}, always these five keys in this order.
QByteArray json(const App &app);
// The shape of the store's own web service ("bundleId", "trackName"), which the real tool never prints.
QByteArray webServiceJson(const App &app);
// Filler apps for an oversized result line.
App filler(int index);

} // namespace AppCatalog
