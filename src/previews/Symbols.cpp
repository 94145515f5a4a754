/*
 * Translates symbol names into freedesktop theme icons and paints them in a chosen colour. The
 * calls build on each other: tinted() collects results of pixmap(), which recolours what icon()
 * finds under the name from themeName(). A symbol missing from the table gives an empty name, and
 * from there a null icon or pixmap rather than an error. The first known symbol asked for also
 * sets up the icon theme for the whole application.
 */
#include "Symbols.h"

#include <QPainter>
#include <QPixmap>

#include <QHash>
#include <QStandardPaths>

namespace Symbols {

namespace {

const QHash<QString, QString> &table()
{
    static const QHash<QString, QString> names{
        {QStringLiteral("person.crop.circle.fill"), QStringLiteral("avatar-default-symbolic")},
        {QStringLiteral("envelope"), QStringLiteral("mail-unread-symbolic")},
        {QStringLiteral("lock.fill"), QStringLiteral("system-lock-screen-symbolic")},
        {QStringLiteral("key.fill"), QStringLiteral("dialog-password-symbolic")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("system-search-symbolic")},
        {QStringLiteral("xmark.circle.fill"), QStringLiteral("edit-clear-symbolic")},
        {QStringLiteral("arrow.right.circle.fill"), QStringLiteral("go-next-symbolic")},
        {QStringLiteral("bolt.fill"), QStringLiteral("system-run-symbolic")},
        {QStringLiteral("folder"), QStringLiteral("folder-symbolic")},
        {QStringLiteral("shippingbox"), QStringLiteral("package-x-generic-symbolic")},
        {QStringLiteral("list.bullet.rectangle"), QStringLiteral("view-list-symbolic")},
        {QStringLiteral("info.circle"), QStringLiteral("dialog-information-symbolic")},
        {QStringLiteral("lock"), QStringLiteral("channel-secure-symbolic")},
        {QStringLiteral("cpu"), QStringLiteral("computer-symbolic")},
        {QStringLiteral("trash"), QStringLiteral("user-trash-symbolic")},
        {QStringLiteral("play.fill"), QStringLiteral("media-playback-start-symbolic")},
        {QStringLiteral("pause.fill"), QStringLiteral("media-playback-pause-symbolic")},
        {QStringLiteral("speaker.wave.2.fill"), QStringLiteral("audio-volume-high-symbolic")},
        {QStringLiteral("speaker.slash.fill"), QStringLiteral("audio-volume-muted-symbolic")},
        {QStringLiteral("arrow.up.left.and.arrow.down.right"), QStringLiteral("view-fullscreen-symbolic")},
        {QStringLiteral("arrow.down.right.and.arrow.up.left"), QStringLiteral("view-restore-symbolic")},
        {QStringLiteral("waveform"), QStringLiteral("audio-x-generic-symbolic")},
    };
    return names;
}

} // namespace

QString themeName(const QString &symbol)
{
    return table().value(symbol);
}

QStringList known()
{
    // A QHash has no fixed order; sorting makes the list the same on each run.
    QStringList symbols = table().keys();
    symbols.sort();
    return symbols;
}

QIcon icon(const QString &symbol)
{
    const QString name = themeName(symbol);
    // Returns before the theme setup below, so an unknown symbol changes no application settings.
    if (name.isEmpty())
        return QIcon();
    // Runs once, before the first theme lookup. Search paths and theme name belong to QIcon as a
    // whole, so this affects theme icons elsewhere in the application too.
    static const bool ready = [] {
        // Without a desktop platform theme (offscreen, bare window managers) Qt searches only its
        // resources: add the freedesktop icon folders.
        QStringList paths = QIcon::themeSearchPaths();
        QStringList dataDirs =
            QString::fromLocal8Bit(qgetenv("XDG_DATA_DIRS")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
        // The variable may be unset or empty; these are the defaults of the XDG base directory
        // specification.
        if (dataDirs.isEmpty())
            dataDirs = {QStringLiteral("/usr/local/share"), QStringLiteral("/usr/share")};
        // The user's own data folder goes first, so its icons are found ahead of those in the
        // system folders added here.
        dataDirs.prepend(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
        for (const QString &dir : dataDirs)
            if (!paths.contains(dir + QStringLiteral("/icons")))
                paths.append(dir + QStringLiteral("/icons"));
        QIcon::setThemeSearchPaths(paths);
        QIcon::setThemeName(QStringLiteral("Adwaita"));
        return true;
    }();
    Q_UNUSED(ready);
    return QIcon::fromTheme(name);
}

QPixmap pixmap(const QString &symbol, int side, const QColor &color, qreal devicePixelRatio)
{
    const QIcon source = icon(symbol);
    if (source.isNull())
        return QPixmap();
    // Works in device pixels: side 16 at ratio 1.5 asks for 24. The lower bound keeps a tiny or
    // zero side from giving an empty size.
    const int pixels = qMax(1, qRound(side * devicePixelRatio));
    QPixmap tinted = source.pixmap(QSize(pixels, pixels));
    if (tinted.isNull())
        return tinted;
    // An icon may deliver another size than the one asked for. Scaling brings the longer side to
    // `pixels` and keeps the proportions.
    tinted = tinted.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Symbolic icons are drawn in one dark colour: keep their shape, paint it in the wanted colour.
    QPainter painter(&tinted);
    // SourceIn takes the colour from the fill and multiplies its alpha by that of the pixels
    // already there, so transparent areas stay transparent and soft edges stay soft.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(tinted.rect(), color);
    // The painter must let go of the pixmap before it is changed again and returned.
    painter.end();
    // Set last, so that the fill above covers device pixels: 32 pixels at ratio 2 are then laid
    // out as 16.
    tinted.setDevicePixelRatio(devicePixelRatio);
    return tinted;
}

QIcon tinted(const QString &symbol, const QColor &color)
{
    QIcon result;
    // Up to twelve pixmaps, letting QIcon pick a close match for the size and screen. Side 16 at
    // ratio 2 and side 32 at ratio 1 both have 32 pixels but differ in laid-out size.
    for (int side : {16, 22, 24, 32, 48, 64})
        for (qreal ratio : {1.0, 2.0}) {
            const QPixmap image = pixmap(symbol, side, color, ratio);
            // With no pixmap added the result stays a null icon, which callers can test for.
            if (!image.isNull())
                result.addPixmap(image);
        }
    return result;
}

} // namespace Symbols
