#pragma once

#include "widgets/Theme.h"

#include <QPixmap>
#include <QWidget>

// A symbol in a colour taken from the palette at paint time, centred in a slot at least `side` wide.
class SymbolView : public QWidget {
    Q_OBJECT

public:
    SymbolView(const QString &symbol, int side, int slotWidth, RoundedSurface::Paint color,
               QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    int m_side;
    RoundedSurface::Paint m_color;
    QPixmap m_pixmap;
    QColor m_pixmapColor;
    qreal m_pixmapRatio = 0;
};
