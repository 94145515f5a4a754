#pragma once

#include "previews/font/FontFace.h"

#include <QAbstractListModel>
#include <QFont>

// The faces of a font file for the face list: each with the Qt font that draws it, and the one sample
// text every face shows.
class FontFaceModel : public QAbstractListModel {
    Q_OBJECT

public:
    explicit FontFaceModel(QObject *parent = nullptr);

    // `fonts` holds one font per face, in the same order; none when the faces show no samples.
    void setFaces(QList<FontFace> faces, QList<QFont> fonts);
    bool hasSamples() const { return !m_fonts.isEmpty(); }
    const FontFace &face(int row) const { return m_faces.at(row); }
    QFont font(int row) const { return m_fonts.value(row); }

    QString sample() const { return m_sample; }
    // Every face redraws its sample lines.
    void setSample(const QString &sample);

    int rowCount(const QModelIndex &parent = {}) const override;
    // Display: the face's name as shown (full name, else its font name); tool tip: its details line.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

signals:
    void sampleChanged();

private:
    QList<FontFace> m_faces;
    QList<QFont> m_fonts;
    QString m_sample;
};
