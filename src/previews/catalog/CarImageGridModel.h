#pragma once

#include "car/CarReader.h"
#include "previews/catalog/AssetCatalogReading.h"

#include <QAbstractListModel>
#include <QList>
#include <QString>

// The cells of the asset catalog grid: one row per image group whose name matches the filter, in the
// groups' order. The display role is the group's name, the tool tip its name and best pixel size. The
// groups come without bitmaps; their thumbnails follow as they are decoded.
class CarImageGridModel : public QAbstractListModel {
    Q_OBJECT

public:
    explicit CarImageGridModel(QObject *parent = nullptr);

    void setGroups(const QList<CarImageGroup> &groups);
    // Stores decoded thumbnails (each on the rendition it was decoded from) and repaints their cells.
    void setThumbnails(const QList<AssetCatalogReading::Thumbnail> &thumbnails);
    // Keeps the rows whose group name contains the filter (see `matches`).
    void setFilter(const QString &filter);

    const QList<CarImageGroup> &groups() const { return m_groups; }
    QString filter() const { return m_filter; }
    // The group of a row of the filtered list.
    const CarImageGroup &group(int row) const { return m_groups.at(m_rows.at(row)); }
    // The position in groups() of a row's group.
    int groupIndex(int row) const { return m_rows.at(row); }
    // Whether a row's thumbnail has been decoded (or found not to decode).
    bool isDecoded(int row) const { return m_decoded.at(m_rows.at(row)); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // The groups a filter shows: all of them when the filter is empty after trimming spaces and tabs,
    // otherwise those whose name contains the trimmed text, letter case ignored; in their order.
    static QList<CarImageGroup> filtered(const QList<CarImageGroup> &groups, const QString &filter);
    static bool matches(const QString &name, const QString &filter);
    // A cell's second line: "@2x 120×120" for one rendition (a leading space when the scale is unknown),
    // "N renditions" for several.
    static QString secondaryLine(const CarImageGroup &group);
    // What a cell shows: the bitmap one of the group's renditions keeps (its best unless that failed to
    // decode); null while none does.
    static QImage thumbnail(const CarImageGroup &group);
    // "name · 120×120", with the best rendition's pixel size.
    static QString toolTip(const CarImageGroup &group);
    // "120×120"
    static QString pixelSize(const CarImage &image);
    // "N renditions"
    static QString renditionCount(qsizetype count);

private:
    void refilter();

    QList<CarImageGroup> m_groups;
    QString m_filter;
    QList<int> m_rows;     // indices into m_groups
    QList<bool> m_decoded; // per group
    QList<int> m_rowOf;    // per group: its row, or -1 when filtered out
};
