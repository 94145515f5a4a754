#pragma once

#include "engine/AnalysisRecord.h"

#include <QImage>
#include <QWidget>

#include <optional>

// An app's icon in a rounded square (corner radius 0.225 of the side) with a faint outline. Until the
// icon has loaded, or when there is none, the first letter of the app's name stands on an accent tint.
// The icon loads in the background through the icon store; a result for a record no longer shown is
// dropped.
class AnalysisIcon : public QWidget {
    Q_OBJECT

public:
    explicit AnalysisIcon(int side, QWidget *parent = nullptr);

    void setRecord(const AnalysisRecord &record);
    const std::optional<QImage> &image() const { return m_image; }
    // The placeholder's letter ("" for an empty name).
    QString letter() const;

    QSize sizeHint() const override { return QSize(m_side, m_side); }

signals:
    void imageLoaded();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_side;
    AnalysisRecord m_record;
    std::optional<QImage> m_image;
    quint64 m_generation = 0;
};
