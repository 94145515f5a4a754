#include "widgets/Symbols.h"

#include "desktop/DesktopServices.h"

#include <QPainter>
#include <QPixmap>

#include <QHash>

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
        {QStringLiteral("bolt.fill"), QStringLiteral("thunderbolt-symbolic")}, // a bolt on a disc, no gear
        {QStringLiteral("folder"), QStringLiteral("folder-symbolic")},
        {QStringLiteral("shippingbox"), QStringLiteral("package-x-generic-symbolic")},
        {QStringLiteral("list.bullet.rectangle"), QStringLiteral("view-list-symbolic")},
        {QStringLiteral("info.circle"), QStringLiteral("dialog-information-symbolic")},
        {QStringLiteral("lock"), QStringLiteral("channel-secure-symbolic")},
        {QStringLiteral("cpu"), QStringLiteral("drive-harddisk-solidstate-symbolic")}, // a chip
        {QStringLiteral("trash"), QStringLiteral("user-trash-symbolic")},
        {QStringLiteral("play.fill"), QStringLiteral("media-playback-start-symbolic")},
        {QStringLiteral("pause.fill"), QStringLiteral("media-playback-pause-symbolic")},
        {QStringLiteral("speaker.wave.2.fill"), QStringLiteral("audio-volume-high-symbolic")},
        {QStringLiteral("speaker.slash.fill"), QStringLiteral("audio-volume-muted-symbolic")},
        {QStringLiteral("arrow.up.left.and.arrow.down.right"), QStringLiteral("view-fullscreen-symbolic")},
        {QStringLiteral("arrow.down.right.and.arrow.up.left"), QStringLiteral("view-restore-symbolic")},
        {QStringLiteral("waveform"), QStringLiteral("audio-x-generic-symbolic")},
        {QStringLiteral("repeat"), QStringLiteral("media-playlist-repeat-symbolic")},
        {QStringLiteral("play.slash"), QStringLiteral("action-unavailable-symbolic")}, // struck through
        {QStringLiteral("square.stack.3d.up"), QStringLiteral("view-paged-symbolic")},
        {QStringLiteral("lock.open"), QStringLiteral("changes-allow-symbolic")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy-symbolic")},
        {QStringLiteral("arrow.up.forward.app"), QStringLiteral("send-to-symbolic")},
        {QStringLiteral("chevron.right"), QStringLiteral("pan-end-symbolic")},
        {QStringLiteral("chevron.down"), QStringLiteral("pan-down-symbolic")},
        {QStringLiteral("chevron.up"), QStringLiteral("pan-up-symbolic")},
        {QStringLiteral("xmark"), QStringLiteral("window-close-symbolic")},
        {QStringLiteral("line.3.horizontal.decrease"), QStringLiteral("format-justify-center-symbolic")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("dialog-warning-symbolic")},
        {QStringLiteral("doc.text.magnifyingglass"), QStringLiteral("edit-find-symbolic")},
        {QStringLiteral("photo.badge.exclamationmark"), QStringLiteral("image-missing-symbolic")},
        {QStringLiteral("textformat"), QStringLiteral("font-x-generic-symbolic")},
        {QStringLiteral("photo.on.rectangle"), QStringLiteral("emblem-photos-symbolic")},
        {QStringLiteral("square.and.arrow.down"), QStringLiteral("document-save-symbolic")},
        {QStringLiteral("shield"), QStringLiteral("security-high-symbolic")},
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
    QStringList symbols = table().keys();
    symbols.sort();
    return symbols;
}

QIcon icon(const QString &symbol)
{
    const QString name = themeName(symbol);
    if (name.isEmpty())
        return QIcon();
    static const bool ready = [] {
        DesktopServices::prepareIconTheme();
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
    const int pixels = qMax(1, qRound(side * devicePixelRatio));
    QPixmap tinted = source.pixmap(QSize(pixels, pixels));
    if (tinted.isNull())
        return tinted;
    tinted = tinted.scaled(pixels, pixels, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    // Symbolic icons are drawn in one dark colour: keep their shape, paint it in the wanted colour.
    QPainter painter(&tinted);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(tinted.rect(), color);
    painter.end();
    tinted.setDevicePixelRatio(devicePixelRatio);
    return tinted;
}

QIcon tinted(const QString &symbol, const QColor &color)
{
    QIcon result;
    for (int side : {16, 22, 24, 32, 48, 64})
        for (qreal ratio : {1.0, 2.0}) {
            const QPixmap image = pixmap(symbol, side, color, ratio);
            if (!image.isNull())
                result.addPixmap(image);
        }
    return result;
}

} // namespace Symbols
