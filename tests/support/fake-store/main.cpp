// A stand-in for the store's catalogue service, for demonstrations and manual testing of the window
// without network access: it answers /search and /lookup from a small built-in catalogue (the same apps
// the stand-in download tool knows) and serves each app's icon, drawn here, under /icon/<id>.png.
//
//   fake-store [--port N]     prints the address to put in ZENTROPE_STORE_URL, then serves until killed
//   FAKE_STORE_PACKAGE_SIZE   when set, the size every app reports (that of the package the stand-in
//                             download tool delivers)

#include "StoreServer.h"

#include <QBuffer>
#include <QCommandLineParser>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

namespace {

struct CatalogApp {
    qint64 id;
    QString bundleId;
    QString name;
    QString version;
    double price;
    qint64 size;
    QColor top;
    QColor bottom;
};

const QList<CatalogApp> &catalog()
{
    static const QList<CatalogApp> apps = {
        {414478124, "com.tencent.xin", QString::fromUtf8("微信"), "8.0.34", 0.0, 318'000'000, "#2dc100",
         "#1a8f00"},
        {1193550697, "com.appsoleut.realcar.parking", "Auto Parkplatz - Fahrschule", "9.18.1 (645)", 0.0,
         402'310'144, "#ff9f0a", "#d9480f"},
        {6443994440, "com.thpsofttech.drivingschool2023", "Auto fahren Spiele 2025", "4.9.0", 0.0,
         512'000'000, "#5e5ce6", "#3a1c9e"},
        {1502345678, "com.example.2FA.authenticator", "2FA Authenticator", "3.1", 4.99, 24'500'000, "#30b0c7",
         "#0a6e8a"},
        {1444444444, "com.example.notes", "Notes Plus", "2.0", 0.99, 0, "#ffd60a", "#f59f00"},
    };
    return apps;
}

QByteArray iconPng(const CatalogApp &app)
{
    QImage image(256, 256, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, 256);
    fill.setColorAt(0, app.top);
    fill.setColorAt(1, app.bottom);
    painter.fillRect(image.rect(), fill);
    // A simple emblem so that the icons tell apart at a glance without any font.
    painter.setBrush(QColor(255, 255, 255, 220));
    painter.setPen(Qt::NoPen);
    const int kind = int(app.id % 3);
    if (kind == 0)
        painter.drawEllipse(QRectF(64, 64, 128, 128));
    else if (kind == 1)
        painter.drawRoundedRect(QRectF(60, 60, 136, 136), 28, 28);
    else {
        QPainterPath triangle;
        triangle.moveTo(128, 52);
        triangle.lineTo(208, 196);
        triangle.lineTo(48, 196);
        triangle.closeSubpath();
        painter.drawPath(triangle);
    }
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QJsonObject resultOf(const CatalogApp &app, const QUrl &base)
{
    // A demonstration downloads a sample package for every app: its size makes the progress read true.
    const qint64 size = qEnvironmentVariableIsSet("FAKE_STORE_PACKAGE_SIZE")
                            ? qEnvironmentVariable("FAKE_STORE_PACKAGE_SIZE").toLongLong()
                            : app.size;
    QJsonObject object{
        {"trackId", app.id},
        {"bundleId", app.bundleId},
        {"trackName", app.name},
        {"version", app.version},
        {"price", app.price},
        {"kind", "software"},
        {"artworkUrl100", base.resolved(QUrl(QStringLiteral("/icon/%1.png").arg(app.id))).toString()}};
    if (size > 0)
        object.insert("fileSizeBytes", QString::number(size));
    return object;
}

StoreServer::Response answer(const StoreServer::Request &request, const QUrl &base)
{
    StoreServer::Response response;
    if (request.path.startsWith("/icon/")) {
        const qint64 id = request.path.section('/', -1).section('.', 0, 0).toLongLong();
        for (const CatalogApp &app : catalog())
            if (app.id == id) {
                response.body = iconPng(app);
                response.contentType = "image/png";
                return response;
            }
        response.status = 404;
        return response;
    }

    QList<CatalogApp> found;
    if (request.path == "/search") {
        const QString term = request.parameter("term").trimmed();
        for (const CatalogApp &app : catalog())
            if (app.name.contains(term, Qt::CaseInsensitive) ||
                app.bundleId.contains(term, Qt::CaseInsensitive))
                found.append(app);
        // A demonstration should always have something to show.
        if (found.isEmpty())
            found = catalog();
    } else if (request.path == "/lookup") {
        const QString bundleId = request.parameter("bundleId");
        const QStringList ids = request.parameter("id").split(',', Qt::SkipEmptyParts);
        for (const CatalogApp &app : catalog())
            if ((!bundleId.isEmpty() && app.bundleId.compare(bundleId, Qt::CaseInsensitive) == 0) ||
                ids.contains(QString::number(app.id)))
                found.append(app);
    } else {
        response.status = 404;
        response.body = R"({"errorMessage":"Invalid value(s) for key(s): [path]"})";
        return response;
    }
    QJsonArray results;
    for (const CatalogApp &app : found)
        results.append(resultOf(app, base));
    response.body = QJsonDocument(QJsonObject{{"resultCount", int(results.size())}, {"results", results}})
                        .toJson(QJsonDocument::Compact);
    return response;
}

} // namespace

int main(int argc, char **argv)
{
    // The icons are drawn without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("A stand-in for the store's catalogue service, on 127.0.0.1.");
    parser.addHelpOption();
    parser.addOption({"port", "The port to listen on (default: any free port).", "port", "0"});
    parser.process(application);

    StoreServer server(parser.value("port").toUShort());
    const QUrl base = server.url();
    if (!base.isValid() || base.port() <= 0) {
        std::fprintf(stderr, "fake-store: cannot listen on 127.0.0.1\n");
        return 1;
    }
    server.setHandler([base](const StoreServer::Request &request) { return answer(request, base); });
    std::printf("%s\n", qPrintable(base.toString()));
    std::fflush(stdout);
    return application.exec();
}
