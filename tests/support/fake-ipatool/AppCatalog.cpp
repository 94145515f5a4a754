/*
 * Supplies the app list that searches and lookups work on, and turns single apps into JSON. apps()
 * takes the scenario's list if there is one, even an empty one, and the built-in list otherwise;
 * find() then picks from whatever list it is handed. The JSON text is joined by hand because
 * QJsonObject would write its keys sorted, while here the order is part of the format.
 */
#include "AppCatalog.h"

#include "JsonText.h"

#include <QJsonObject>

namespace AppCatalog {

namespace {

constexpr qsizetype kMaxApps = 100000;

QList<App> defaults()
{
    // Real answers seen from the tool, then two traps of our own.
    return {
        // A name in another script.
        {414478124, QStringLiteral("com.tencent.xin"), QStringLiteral("微信"), QStringLiteral("8.0.34"), 0.0},
        // A version with spaces and parentheses.
        {1193550697, QStringLiteral("com.appsoleut.realcar.parking"),
         QStringLiteral("Auto Parkplatz - Fahrschule"), QStringLiteral("9.18.1 (645)"), 0.0},
        // An id above 2^31.
        {6443994440, QStringLiteral("com.thpsofttech.drivingschool2023"),
         QStringLiteral("Auto fahren Spiele 2025"), QStringLiteral("4.9.0"), 0.0},
        // "2FA" in name and bundle id: a trap for a naive two-factor scan.
        {1502345678, QStringLiteral("com.example.2FA.authenticator"), QStringLiteral("2FA Authenticator"),
         QStringLiteral("3.1"), 4.99},
        {1444444444, QStringLiteral("com.example.notes"), QStringLiteral("Notes Plus"), QStringLiteral("2.0"),
         0.99},
    };
}

QString textOf(const QJsonObject &object, const char *key, const char *alternative)
{
    // A value under `key` counts only if it is a string; otherwise `alternative` is read, and an
    // empty string results when neither holds one. So a scenario may spell its apps in either of
    // the two JSON shapes.
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() ? value.toString() : object.value(QLatin1String(alternative)).toString();
}

} // namespace

QList<App> apps(const Controls &controls)
{
    if (!controls.apps)
        return defaults();
    QList<App> list;
    for (const QJsonValue &value : *controls.apps) {
        if (list.size() >= kMaxApps)
            break;
        // An element that is not an object becomes an empty object here, and so an app with id 0,
        // empty texts and price 0; it still takes a place in the list.
        const QJsonObject object = value.toObject();
        App app;
        const QJsonValue id = object.value(QStringLiteral("id"));
        // toInteger() refuses fractions and values beyond 64 bits, which a scenario may well hold.
        app.id = id.isString() ? id.toString().toLongLong() : id.toInteger(0);
        app.bundleId = textOf(object, "bundleID", "bundleId");
        app.name = textOf(object, "name", "trackName");
        app.version = object.value(QStringLiteral("version")).toString();
        app.price = object.value(QStringLiteral("price")).toDouble();
        list.append(app);
    }
    return list;
}

std::optional<App> find(const QList<App> &apps, const std::optional<QByteArray> &bundleId,
                        std::optional<qint64> id)
{
    // The bundle id has precedence: when it is given, `id` is not looked at, even if no bundle id
    // matches. The first match in list order is returned, and giving neither finds nothing.
    for (const App &app : apps) {
        if ((bundleId && app.bundleId.toUtf8() == *bundleId) || (!bundleId && id && app.id == *id))
            return app;
    }
    return std::nullopt;
}

QByteArray json(const App &app)
{
    return "{\"id\":" + QByteArray::number(app.id) + ",\"bundleID\":" + JsonText::string(app.bundleId) +
           ",\"name\":" + JsonText::string(app.name) + ",\"version\":" + JsonText::string(app.version) +
           ",\"price\":" + JsonText::number(app.price) + '}';
}

QByteArray webServiceJson(const App &app)
{
    return "{\"id\":" + QByteArray::number(app.id) + ",\"bundleId\":" + JsonText::string(app.bundleId) +
           ",\"trackName\":" + JsonText::string(app.name) + ",\"version\":" + JsonText::string(app.version) +
           ",\"price\":" + JsonText::number(app.price) + '}';
}

App filler(int index)
{
    // Ids start at 3000000000, above the signed 32-bit range. Index 250 gives id 3000000250 and
    // version "1.50".
    return {3000000000LL + index, QStringLiteral("com.example.filler%1").arg(index),
            QStringLiteral("Filler App %1").arg(index), QStringLiteral("1.%1").arg(index % 100), 0.0};
}

} // namespace AppCatalog
