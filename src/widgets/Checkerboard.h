#pragma once

#include <QWidget>

class QPainter;

// The backdrop behind images and animations, so that their transparent areas show: squares of 10 from
// the top-left corner, every other one filled faintly with the text colour. It paints nothing else, so
// whatever is behind it shows through the empty squares.
class Checkerboard : public QWidget {
    Q_OBJECT

public:
    static constexpr int square = 10;

    explicit Checkerboard(QWidget *parent = nullptr);

    // Tiles `area` from its top-left corner; the last row and column may run past its edge and are
    // clipped. For delegates and canvases that draw the backdrop themselves.
    static void paint(QPainter &painter, const QRect &area, const QPalette &palette);

protected:
    void paintEvent(QPaintEvent *event) override;
};
