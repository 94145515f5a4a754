/*
 * Presents a filtered list of groups through two index lists that mirror each other, one from row
 * to group and one from group to row. Both are rebuilt together inside a model reset, so views
 * never see them disagree. Thumbnails arrive by group position, not by row, and are therefore
 * stored for hidden groups too, ready for when the filter lets them back in.
 */
#include "previews/catalog/CarImageGridModel.h"

#include <QLocale>

namespace {

// Only spaces and tabs count as padding around a filter; other white space is searched for.
QStringView trimmedFilter(const QString &filter)
{
    // The result points into the caller's string and must not outlive it.
    QStringView text(filter);
    const auto isPadding = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (!text.isEmpty() && isPadding(text.front()))
        text = text.mid(1);
    while (!text.isEmpty() && isPadding(text.back()))
        text.chop(1);
    return text;
}

} // namespace

CarImageGridModel::CarImageGridModel(QObject *parent) : QAbstractListModel(parent) {}

void CarImageGridModel::setGroups(const QList<CarImageGroup> &groups)
{
    beginResetModel();
    m_groups = groups;
    // Runs parallel to the groups, so both are replaced in the same reset.
    m_decoded = QList<bool>(groups.size(), false);
    refilter();
    endResetModel();
}

void CarImageGridModel::setThumbnails(const QList<AssetCatalogReading::Thumbnail> &thumbnails)
{
    QList<int> rows;
    for (const AssetCatalogReading::Thumbnail &thumbnail : thumbnails) {
        // Positions outside the current groups are ignored.
        if (thumbnail.group < 0 || thumbnail.group >= m_groups.size())
            continue;
        // Set even when the bitmap is null, so that a failed group counts as dealt with.
        m_decoded[thumbnail.group] = true;
        QList<CarImage> &renditions = m_groups[thumbnail.group].renditions;
        if (thumbnail.rendition >= 0 && thumbnail.rendition < renditions.size()) {
            CarImage &image = renditions[thumbnail.rendition];
            image.image = thumbnail.image;
            // A size that is already known is kept; the decoded one only fills a gap.
            if (!image.pixelSize.isValid())
                image.pixelSize = thumbnail.pixels;
        }
        // A filtered-out group has no cell to repaint.
        if (const int row = m_rowOf.at(thumbnail.group); row >= 0)
            rows.append(row);
    }
    // Cell by cell: a view repaints the whole of itself for a range, even one out of sight.
    for (int row : rows)
        emit dataChanged(index(row), index(row));
}

void CarImageGridModel::setFilter(const QString &filter)
{
    if (filter == m_filter)
        return;
    beginResetModel();
    m_filter = filter;
    refilter();
    endResetModel();
}

// Must run between beginResetModel and endResetModel, as it renumbers the rows. With three groups
// of which the second does not match, m_rows becomes {0, 2} and m_rowOf becomes {0, -1, 1}.
void CarImageGridModel::refilter()
{
    m_rows.clear();
    m_rows.reserve(m_groups.size());
    m_rowOf = QList<int>(m_groups.size(), -1);
    for (int i = 0; i < m_groups.size(); ++i) {
        if (matches(m_groups.at(i).name, m_filter)) {
            m_rowOf[i] = int(m_rows.size());
            m_rows.append(i);
        }
    }
}

int CarImageGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant CarImageGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const CarImageGroup &shown = group(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return shown.name;
    case Qt::ToolTipRole:
        return toolTip(shown);
    default:
        return {};
    }
}

bool CarImageGridModel::matches(const QString &name, const QString &filter)
{
    const QStringView text = trimmedFilter(filter);
    // An empty text is let through explicitly, so a filter of spaces alone hides nothing.
    return text.isEmpty() || name.contains(text, Qt::CaseInsensitive);
}

QList<CarImageGroup> CarImageGridModel::filtered(const QList<CarImageGroup> &groups, const QString &filter)
{
    QList<CarImageGroup> shown;
    for (const CarImageGroup &group : groups)
        if (matches(group.name, filter))
            shown.append(group);
    return shown;
}

QString CarImageGridModel::pixelSize(const CarImage &image)
{
    return QStringLiteral("%1×%2").arg(image.pixels().width()).arg(image.pixels().height());
}

QString CarImageGridModel::renditionCount(qsizetype count)
{
    // The number is written in the user's locale, with its digit grouping.
    return QLocale().toString(qint64(count)) + QStringLiteral(" renditions");
}

QString CarImageGridModel::secondaryLine(const CarImageGroup &group)
{
    if (group.renditions.size() == 1)
        return group.renditions.first().scaleLabel() + QLatin1Char(' ') + pixelSize(group.renditions.first());
    return renditionCount(group.renditions.size());
}

QImage CarImageGridModel::thumbnail(const CarImageGroup &group)
{
    if (!group.best().image.isNull())
        return group.best().image;
    // The best rendition has no bitmap, either not yet or because it failed, so the first one that
    // has one stands in.
    for (const CarImage &image : group.renditions)
        if (!image.image.isNull())
            return image.image;
    return {};
}

QString CarImageGridModel::toolTip(const CarImageGroup &group)
{
    return group.name + QStringLiteral(" · ") + pixelSize(group.best());
}
