/*
 * Draws and sizes the rows of the history list from the records of an AnalysisListModel. measure()
 * stores a font and a height for three kinds of line, and sizeHint() and paint() both work from
 * those stored values, so the space reserved for a row matches what is drawn into it. sizeHint()
 * also renews them when the application font has changed. paint() lays the view's background down
 * first, then the icon square, then the text lines from top to bottom, taking the date from a
 * cache keyed by record id.
 */
#include "AnalysisRowDelegate.h"

#include "AnalysisListModel.h"
#include "ViewTexts.h"

#include "model/IconStore.h"
#include "widgets/Theme.h"
#include "widgets/Typography.h"

#include <QApplication>
#include <QPainter>

namespace {

// Six points of padding inside the row's own six-point inset above and below, ten at the sides.
constexpr int verticalMargin = 12;
constexpr int sideMargin = 10;
constexpr int iconGap = 10;
constexpr int lineGap = 4;

bool hasVersionLine(const AnalysisRecord &record)
{
    return !record.versionLabel().isEmpty();
}

} // namespace

AnalysisRowDelegate::AnalysisRowDelegate(AnalysisListModel *rows, IconStore *icons, QObject *parent)
    : QStyledItemDelegate(parent), m_rows(rows), m_icons(icons)
{
    measure();
}

// Remembers the application font the heights were taken with, so that sizeHint() can tell when
// they are out of date.
void AnalysisRowDelegate::measure()
{
    m_measuredWith = QApplication::font();
    const auto line = [](Typography::Role role) {
        const QFont font = Typography::font(role);
        return Line{font, QFontMetrics(font).height()};
    };
    m_name = line(Typography::Role::headline);
    m_bundle = line(Typography::Role::subheadline);
    m_callout = line(Typography::Role::callout);
}

QSize AnalysisRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // paint() uses the stored lines without this test, so the refresh has to happen here, during
    // layout. The function is const in Qt's interface, hence the cast.
    if (QApplication::font() != m_measuredWith)
        const_cast<AnalysisRowDelegate *>(this)->measure(); // the desktop's font changed
    // Stack and date are there for any record, the version line makes three. With it the row has
    // five lines and four gaps, which is where calloutLines + 1 comes from.
    const int calloutLines = index.isValid() && hasVersionLine(m_rows->record(index.row())) ? 3 : 2;
    const int text =
        m_name.height + m_bundle.height + calloutLines * m_callout.height + (calloutLines + 1) * lineGap;
    return QSize(option.rect.width() > 0 ? option.rect.width() : 240,
                 2 * verticalMargin + std::max(iconSide, text));
}

QString AnalysisRowDelegate::dateText(const QUuid &id, const QDateTime &createdAt) const
{
    if (const QString *hit = m_dates.object(id))
        return *hit;
    const QString text = ViewTexts::createdAtLabel(createdAt);
    // The cache owns the inserted string and may drop it on a later insert, so callers get a copy
    // and never the cached pointer.
    m_dates.insert(id, new QString(text));
    return text;
}

void AnalysisRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                const QModelIndex &index) const
{
    if (!index.isValid())
        return;
    const AnalysisRecord &record = m_rows->record(index.row());

    // The view's own background for the row: selection, hover and focus as the style draws them.
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    QStyle *style = background.widget ? background.widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, background.widget);

    painter->save();
    const QRect area = option.rect.adjusted(sideMargin, verticalMargin, -sideMargin, -verticalMargin);
    const QPalette &palette = option.palette;
    const bool selected = option.state & QStyle::State_Selected;

    Theme::IconSquare icon;
    icon.radius = 0.225 * iconSide;
    if (m_icons) {
        // The icon is requested in device pixels, rounded up so that it is not stretched: a ratio
        // of 1.5 asks for 60, a ratio of 2 for 80.
        const int pixels = int(std::ceil(iconSide * painter->device()->devicePixelRatioF()));
        if (const std::optional<QImage> image = m_icons->icon(record, pixels))
            icon.image = *image;
    }
    icon.tint = Theme::withAlpha(Theme::accent(palette), 0.14);
    icon.letter = ViewTexts::firstCharacter(record.appName).toUpper();
    icon.letterFont = option.font;
    icon.letterFont.setPixelSize(qMax(1, int(0.42 * iconSide)));
    icon.letterFont.setBold(true);
    icon.letterColor = selected ? palette.color(QPalette::HighlightedText) : Theme::accent(palette);
    icon.outline = Theme::primary(palette, 0.08);
    Theme::paintIconSquare(*painter, QRectF(area.left(), area.top(), iconSide, iconSide), icon);

    const QColor ink = palette.color(selected ? QPalette::HighlightedText : QPalette::Text);
    const int left = area.left() + iconSide + iconGap;
    // QRect::right() is the last column inside the rectangle, hence the + 1. In a row 240 wide
    // starting at 0, area spans 10 to 229 and left is 60, which leaves 170 for text. A very narrow
    // row gives 0 instead of a negative width.
    const int width = std::max(0, area.right() - left + 1);
    int top = area.top();
    // Moves top on after drawing, so the order of the calls below is the order on screen. Their
    // number must agree with the count in sizeHint(), which is why both ask hasVersionLine().
    const auto draw = [&](const QString &text, const Line &line, Theme::Emphasis emphasis) {
        painter->setFont(line.font);
        painter->setPen(
            Theme::withAlpha(ink, selected ? Theme::opacityOnAccent(emphasis) : Theme::opacity(emphasis)));
        const QString shown = QFontMetrics(line.font).elidedText(text, Qt::ElideRight, width);
        painter->drawText(QRect(left, top, width, line.height), Qt::AlignLeft | Qt::AlignVCenter, shown);
        top += line.height + lineGap;
    };
    draw(record.appName, m_name, Theme::Emphasis::primary);
    draw(record.bundleId, m_bundle, Theme::Emphasis::secondary);
    if (hasVersionLine(record))
        draw(record.versionLabel(), m_callout, Theme::Emphasis::secondary);
    draw(record.stackLabel, m_callout, Theme::Emphasis::primary);
    draw(dateText(record.id, record.createdAt), m_callout, Theme::Emphasis::tertiary);
    painter->restore();
}
