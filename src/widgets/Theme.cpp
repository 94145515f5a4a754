/*
 * Derives colours from the current palette and uses them for labels, icon squares, bars, rounded
 * surfaces and empty-state views. Most colour functions only compute a value from the palette they
 * are given. Lasting behaviour comes from follow(), which attaches a follower object to a widget
 * and reruns a callback when its palette, style or parent changes. Emphasis levels, destructive
 * text and the empty-state symbol all rely on it. Text colours are computed from the parent's
 * palette and written to the widget's own, so a rerun starts from an undimmed colour.
 */
#include "widgets/Theme.h"

#include "widgets/Symbols.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace Theme {

namespace {

// Indexed by Emphasis, in its order.
constexpr qreal onWindow[] = {1.0, 0.55, 0.3, 0.18};
// Also indexed by Emphasis, so a new level needs an entry at the same position in both arrays.
constexpr qreal onAccent[] = {1.0, 0.8, 0.65, 0.5};

} // namespace

qreal opacity(Emphasis emphasis)
{
    return onWindow[int(emphasis)];
}

qreal opacityOnAccent(Emphasis emphasis)
{
    return onAccent[int(emphasis)];
}

namespace {

// Linear blend of the RGB channels: share 0 gives a, 1 gives b. With channels 200 and 255 and a
// share of 0.6 the result is 200 * 0.4 + 255 * 0.6 = 233. Alpha is not carried over, so the result
// is opaque.
QColor mix(const QColor &a, const QColor &b, qreal share)
{
    return QColor::fromRgbF(float(a.redF() * (1 - share) + b.redF() * share),
                            float(a.greenF() * (1 - share) + b.greenF() * share),
                            float(a.blueF() * (1 - share) + b.blueF() * share));
}

// Runs an action now and again whenever the watched widget's palette or style changes.
class PaletteFollower : public QObject {
public:
    // The widget becomes the QObject parent, so the follower and its callback are destroyed with
    // it, and a callback may hold a plain pointer to that widget.
    PaletteFollower(QWidget *widget, std::function<void()> apply) : QObject(widget), m_apply(std::move(apply))
    {
        widget->installEventFilter(this);
        run();
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        // A parent change counts too: a label built without a parent takes its colours from the
        // application palette until a layout adopts it.
        if (type == QEvent::PaletteChange || type == QEvent::ApplicationPaletteChange ||
            type == QEvent::StyleChange || type == QEvent::ParentChange)
            run();
        // Returning false passes the event on, so the widget still handles the change itself.
        return false;
    }

private:
    void run()
    {
        // setPalette() inside the callback sends another PaletteChange to this filter before it
        // returns; without the flag, run() would call itself again.
        if (m_applying)
            return;
        m_applying = true; // applying may itself change the palette
        m_apply();
        m_applying = false;
    }

    std::function<void()> m_apply;
    bool m_applying = false;
};

// Dynamic property holding the emphasis level as an int. Its presence also tells setEmphasis()
// that a follower is already installed.
const char *emphasisProperty = "lookEmphasis";

// The palette a widget sits in: its own overrides only text roles, which must not feed back into it.
QPalette surroundings(const QWidget *widget)
{
    // Read from the widget itself, a secondary colour would fade with each run: 0.55, then 0.55 *
    // 0.55 = 0.3025.
    return widget->parentWidget() ? widget->parentWidget()->palette() : QApplication::palette(widget);
}

} // namespace

QColor withAlpha(QColor color, qreal opacity)
{
    // Multiplies the alpha already there instead of replacing it: a colour at 0.5 taken at 0.3
    // ends at 0.15.
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

QColor text(const QPalette &palette, Emphasis emphasis)
{
    return withAlpha(palette.color(QPalette::WindowText), opacity(emphasis));
}

QColor primary(const QPalette &palette, qreal opacity)
{
    return withAlpha(palette.color(QPalette::WindowText), opacity);
}

QColor accent(const QPalette &palette)
{
    return palette.color(QPalette::Highlight);
}

QColor material(const QPalette &palette, Material material)
{
    const QColor window = palette.color(QPalette::Window);
    const QColor base = palette.color(QPalette::Base);
    switch (material) {
    case Material::ultraThin:
        return mix(window, base, 0.25);
    case Material::regular:
        return mix(window, base, 0.6);
    case Material::ultraThick:
        return mix(window, palette.color(QPalette::WindowText), 0.03);
    case Material::bar:
        return mix(window, palette.color(QPalette::WindowText), 0.04);
    }
    // Reached only by a value outside the enum, since each case above returns.
    return window;
}

QLabel *label(const QString &text, Typography::Role role, Emphasis emphasis, QWidget *parent)
{
    auto *result = new QLabel(text, parent);
    result->setFont(Typography::font(role));
    // Plain text keeps markup characters in a name or message visible instead of letting QLabel
    // interpret them as rich text.
    result->setTextFormat(Qt::PlainText);
    // Primary needs no override: the label inherits the text colour from its parent, and no
    // follower is created.
    if (emphasis != Emphasis::primary)
        setEmphasis(result, emphasis);
    return result;
}

void follow(QWidget *widget, std::function<void()> apply)
{
    // Not a leak: the widget owns the follower. Each call adds another one, so code that may run
    // repeatedly for a widget has to guard against that, as setEmphasis() does.
    new PaletteFollower(widget, std::move(apply));
}

void setTextColor(QWidget *widget, const QColor &color)
{
    // Starts from an empty palette because only roles set explicitly override inheritance; a copy
    // of widget->palette() could pin other roles as well.
    QPalette palette;
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

QColor destructive(const QPalette &palette)
{
    const bool dark = palette.color(QPalette::Window).lightnessF() < 0.5;
    return dark ? QColor(255, 105, 97) : QColor(215, 0, 21);
}

void setDestructive(QWidget *widget)
{
    follow(widget, [widget] {
        const QColor red = destructive(surroundings(widget));
        QPalette palette;
        // The Disabled group is left unset, so it keeps resolving to the inherited colours.
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
            for (QPalette::ColorRole role : {QPalette::ButtonText, QPalette::WindowText, QPalette::Text})
                palette.setColor(group, role, red);
        widget->setPalette(palette);
    });
}

void setEmphasis(QWidget *widget, Emphasis emphasis)
{
    // Must be read before the property is set below, or the first call would look like a repeat
    // and install no follower.
    const bool following = widget->property(emphasisProperty).isValid();
    widget->setProperty(emphasisProperty, int(emphasis));
    // The level is looked up at run time, not captured. After secondary and then tertiary, the
    // single follower reads 2 and applies tertiary on later palette changes.
    auto apply = [widget] {
        // The level is taken from the surroundings' text colour, so it also holds on a tinted background.
        setTextColor(widget,
                     text(surroundings(widget), Emphasis(widget->property(emphasisProperty).toInt())));
    };
    if (following)
        apply();
    else
        follow(widget, apply);
}

void paintIconSquare(QPainter &painter, const QRectF &square, const IconSquare &icon)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath shape;
    shape.addRoundedRect(square, icon.radius, icon.radius);
    painter.setClipPath(shape);
    if (!icon.image.isNull()) {
        // The tint is not painted beneath the image, so transparent pixels show whatever was there
        // before.
        painter.drawImage(square, icon.image);
    } else {
        painter.fillRect(square, icon.tint);
        painter.setFont(icon.letterFont);
        painter.setPen(icon.letterColor);
        painter.drawText(square, Qt::AlignCenter, icon.letter);
    }
    // The outline is stroked without the clip, which would otherwise trim its antialiased corners.
    painter.setClipping(false);
    if (icon.outline.alpha() > 0) {
        const qreal inner = std::max(0.0, icon.radius - 0.5);
        painter.setPen(QPen(icon.outline, 1));
        painter.setBrush(Qt::NoBrush);
        // A one-pixel pen is centred on its path, so the path moves in by half a pixel to keep the
        // stroke inside the square. The radius shrinks equally, 8 becoming 7.5, to stay
        // concentric.
        painter.drawRoundedRect(square.adjusted(0.5, 0.5, -0.5, -0.5), inner, inner);
    }
    painter.restore();
}

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    line->setFixedHeight(1);
    return line;
}

void paintBar(QPainter &painter, const QRect &rect, const QPalette &palette)
{
    painter.fillRect(rect, material(palette, Material::bar));
    // QRect::bottom() is top + height - 1, so for a bar 40 high at 0 the line covers row 39,
    // inside the rectangle.
    painter.fillRect(QRect(rect.left(), rect.bottom(), rect.width(), 1), palette.color(QPalette::Mid));
}

} // namespace Theme

RoundedSurface::RoundedSurface(qreal radius, Paint fill, Paint border, QWidget *parent)
    : QWidget(parent), m_radius(radius), m_fill(std::move(fill)), m_border(std::move(border))
{
}

void RoundedSurface::setFill(Paint fill)
{
    m_fill = std::move(fill);
    update();
}

void RoundedSurface::setRadius(qreal radius)
{
    m_radius = radius;
    update();
}

void RoundedSurface::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect());
    // Limits the radius to half the shorter side: 16 on a 100 by 20 surface paints as 10, a pill
    // shape. m_radius keeps the requested value, so a larger size gets it back.
    const qreal radius = std::min({m_radius, shape.width() / 2, shape.height() / 2});
    // An empty Paint means nothing to draw; calling an empty std::function would throw.
    if (m_fill) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fill(palette()));
        painter.drawRoundedRect(shape, radius, radius);
    }
    if (m_border) {
        painter.setPen(QPen(m_border(palette()), 1));
        painter.setBrush(Qt::NoBrush);
        const QRectF inner = shape.adjusted(0.5, 0.5, -0.5, -0.5);
        painter.drawRoundedRect(inner, std::max(0.0, radius - 0.5), std::max(0.0, radius - 0.5));
    }
}

EmptyStateView::EmptyStateView(const QString &symbol, const QString &title, const QString &description,
                               QWidget *parent)
    : QWidget(parent), m_title(title), m_description(description)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    // This stretch and the one at the end share the spare height equally, which centres the
    // content vertically.
    column->addStretch(1);

    auto *icon = new QLabel(this);
    // The first run happens inside follow(), so the pixmap is set at once. A pixmap does not
    // recolour itself, hence the redraw on each palette change. The symbol name is captured by
    // value because the callback outlives the constructor.
    Theme::follow(icon, [icon, symbol] {
        icon->setPixmap(Symbols::pixmap(symbol, 48, Theme::text(icon->palette(), Theme::Emphasis::tertiary),
                                        icon->devicePixelRatioF()));
    });
    icon->setAlignment(Qt::AlignCenter);
    // A pixmap has no text for assistive technology to read, so the title stands in for it.
    icon->setAccessibleName(title);
    column->addWidget(icon);

    // Created without a parent; adding it to the column, which is this widget's layout, hands
    // ownership to this widget.
    auto *heading = Theme::label(title, Typography::Role::title2);
    heading->setFont(Typography::font(Typography::Role::title2, QFont::Bold));
    heading->setAlignment(Qt::AlignCenter);
    heading->setWordWrap(true);
    column->addWidget(heading);

    if (!description.isEmpty()) {
        auto *text = Theme::label(description, Typography::Role::body, Theme::Emphasis::secondary);
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        column->addWidget(text);
    }
    column->addStretch(1);
}
