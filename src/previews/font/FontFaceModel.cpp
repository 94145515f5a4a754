/*
 * Holds the faces, their fonts and the shared sample text, and tells views when either the list or
 * the sample changes.
 */
#include "previews/font/FontFaceModel.h"

FontFaceModel::FontFaceModel(QObject *parent) : QAbstractListModel(parent) {}

void FontFaceModel::setFaces(QList<FontFace> faces, QList<QFont> fonts)
{
    // Both lists change inside one reset, so views do not pair new faces with old fonts.
    beginResetModel();
    m_faces = std::move(faces);
    m_fonts = std::move(fonts);
    endResetModel();
}

void FontFaceModel::setSample(const QString &sample)
{
    if (sample == m_sample)
        return;
    m_sample = sample;
    // Without faces there is no row to report, yet sampleChanged still follows.
    if (!m_faces.isEmpty())
        emit dataChanged(index(0), index(int(m_faces.size()) - 1));
    emit sampleChanged();
}

int FontFaceModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_faces.size());
}

QVariant FontFaceModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const FontFace &face = m_faces.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return face.displayName.isEmpty() ? face.fontName : face.displayName;
    case Qt::ToolTipRole:
        return face.details();
    case Qt::FontRole:
        // value() answers a default font when no fonts were set.
        return m_fonts.value(index.row());
    default:
        return {};
    }
}
