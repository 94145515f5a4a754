#pragma once

#include "widgets/Typography.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPalette>
#include <QWidget>

#include <functional>

class QFrame;
class QPainter;
class QLabel;

// Colours and surfaces shared by the window's views, all derived from the widget's palette so that the
// window reads well in a light and in a dark palette. The accent is the palette's highlight.
namespace Theme {

// How strongly a text or fill stands out against the window: the text colour at full, 55 %, 30 % or
// 18 % opacity.
enum class Emphasis { primary, secondary, tertiary, quaternary };

// The opacity of an emphasis level: 1, 0.55, 0.3 or 0.18.
qreal opacity(Emphasis emphasis);
// The opacity of an emphasis level on the accent colour (a selected row), where the lower levels must stay
// readable: 1, 0.8, 0.65 or 0.5.
qreal opacityOnAccent(Emphasis emphasis);
QColor text(const QPalette &palette, Emphasis emphasis);
// The primary (text) colour at `opacity`, for faint fills and hairline borders.
QColor primary(const QPalette &palette, qreal opacity);
QColor accent(const QPalette &palette);
QColor withAlpha(QColor color, qreal opacity);

// Translucent backgrounds become flat colours between the window and base colours.
enum class Material { ultraThin, regular, ultraThick, bar };
QColor material(const QPalette &palette, Material material);

// A label in the font of `role` and the colour of `emphasis`.
QLabel *label(const QString &text, Typography::Role role, Emphasis emphasis = Emphasis::primary,
              QWidget *parent = nullptr);
// Runs `apply` now and again whenever the widget's palette or style changes, so that colours taken from
// the palette (tinted symbols, emphasis levels) follow a switch between a light and a dark palette.
void follow(QWidget *widget, std::function<void()> apply);
// Overrides only the text roles of `widget` (window text, text and button text: a label inside a button
// paints with the button's text role), so every other role keeps following its parent.
void setTextColor(QWidget *widget, const QColor &color);
// The red of actions that destroy something, lighter on a dark window.
QColor destructive(const QPalette &palette);
// Paints the text of `widget` (a button, a menu) in the destructive red while enabled, following palette
// changes; the disabled look stays the style's own.
void setDestructive(QWidget *widget);
// Sets the foreground (text) colour of `widget` to `emphasis`, following later palette changes.
void setEmphasis(QWidget *widget, Emphasis emphasis);
// An app icon in a rounded square: the image stretched to the square, or while there is none a tint with
// a letter centred on it; then a one-pixel outline inside the edge (none when `outline` is transparent).
struct IconSquare {
    qreal radius = 8;
    QImage image;
    QColor tint;
    QString letter;
    QFont letterFont;
    QColor letterColor;
    QColor outline = Qt::transparent;
};
void paintIconSquare(QPainter &painter, const QRectF &square, const IconSquare &icon);
// A one-pixel horizontal line.
QFrame *divider(QWidget *parent = nullptr);
// A bar's background: the bar material with a divider along its bottom edge.
void paintBar(QPainter &painter, const QRect &rect, const QPalette &palette);

} // namespace Theme

// A widget that paints a rounded rectangle behind its children: a fill and, optionally, a one-pixel
// border inside the same shape. Colours are functions of the palette, so they follow a palette change.
class RoundedSurface : public QWidget {
    Q_OBJECT

public:
    using Paint = std::function<QColor(const QPalette &)>;

    explicit RoundedSurface(qreal radius, Paint fill, Paint border = {}, QWidget *parent = nullptr);

    void setFill(Paint fill);
    void setRadius(qreal radius);
    qreal radius() const { return m_radius; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_radius;
    Paint m_fill;
    Paint m_border;
};

// What stands in for content that is not there: a large symbol, a title and a description, centred.
class EmptyStateView : public QWidget {
    Q_OBJECT

public:
    EmptyStateView(const QString &symbol, const QString &title, const QString &description = {},
                   QWidget *parent = nullptr);

    QString title() const { return m_title; }
    QString description() const { return m_description; }

private:
    QString m_title;
    QString m_description;
};
