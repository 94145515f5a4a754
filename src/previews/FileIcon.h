#pragma once

#include "browser/FileNode.h"

#include <QFutureWatcher>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>

// The desktop's icon for a package file, found off the UI thread (it reads the file's first bytes) and
// cached; until it is known a generic icon of the right family (folder, file) is answered, and
// `iconReady` tells views to repaint. Only files that are asked for are looked up, so a view that asks
// while painting looks up only its visible rows.
class QPainter;

class FileIcon : public QObject {
    Q_OBJECT

public:
    // How many first bytes the type is judged from.
    static constexpr qsizetype sniffBytes = 4096;

    // The one instance of the UI thread.
    static FileIcon &shared();

    // The icon for the entry now: the cached one, or a generic one while the real one is looked up.
    QIcon icon(const FileNode &node);
    // True once the entry's own icon is known (always for a folder).
    bool isKnown(const FileNode &node) const;

    // Paints the entry's icon in `rect`. The theme's blank document (a white page with a pale rim, also
    // what stands in while the real icon is looked up) all but vanishes on a light list, so it is drawn
    // as an outlined page in `ink`, the text colour of what it sits on.
    void paint(QPainter *painter, const QRect &rect, const FileNode &node, const QColor &ink);
    // True for the theme's icons that are a blank (or a faintly lined) white page.
    static bool isBlankPage(const QIcon &icon);
    // An outlined page with a folded corner in `ink`, as large as fits `rect`; `lined` adds text lines.
    static void paintPage(QPainter *painter, const QRectF &rect, const QColor &ink, bool lined);

signals:
    void iconReady(const QString &absolutePath);

private:
    using Found = QList<QPair<QString, QString>>; // absolute path, MIME type name

    explicit FileIcon(QObject *parent = nullptr);
    void lookUpNext();

    QHash<QString, QString> m_mimeTypes;
    QSet<QString> m_asked;
    QList<PackageFile> m_queue;
    QFutureWatcher<Found> m_lookup;
};
