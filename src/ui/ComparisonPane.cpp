/*
 * Shows how two analysis records differ: a card for each at the top, and below them a list of
 * changes grouped by heading. setRecords() puts the earlier record on the left and swap()
 * exchanges the sides; both end in rebuild(), which runs RecordDiff::compare() on the pair, hands
 * the result to ComparisonModel and replaces the cards. The model flattens the comparison into
 * lines of a kind and a text. ComparisonDelegate reads the kind through kindRole to choose colour,
 * font and height, so a new kind has to be handled in both classes.
 */
#include "ComparisonPane.h"

#include "AnalysisIcon.h"

#include "widgets/Theme.h"
#include "widgets/Typography.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// Wording for one compared field, looked up by its key. An entry that sets many must set one too,
// because unchangedText() tests many alone before it uses either.
struct PartName {
    const char *field;
    const char *title;
    const char *one;  // "SDK"
    const char *many; // "SDKs"; null for a value-like part
};

constexpr PartName partNames[] = {
    {"version", "Version and build", nullptr, nullptr},
    {"minimumOS", "Minimum OS", nullptr, nullptr},
    {"stack", "Stack", nullptr, nullptr},
    {"fairPlay", "FairPlay", nullptr, nullptr},
    {"architectures", "Architectures", "architecture", "architectures"},
    {"sdks", "SDKs", "SDK", "SDKs"},
    {"frameworks", "Frameworks", "framework", "frameworks"},
    {"hosts", "Hosts", "host", "hosts"},
    {"urls", "URLs", "URL", "URLs"},
    {"permissions", "Permissions", "permission", "permissions"},
    {"urlSchemes", "URL schemes", "URL scheme", "URL schemes"},
    {"languages", "Languages", "language", "languages"},
    {"security", "Security report", nullptr, nullptr},
    {"signing", "Signing", "signing fact", "signing facts"},
    {"entitlements", "Entitlements", "entitlement", "entitlements"},
    {"hardening", "Hardening", "hardening fact", "hardening facts"},
    {"transport", "Transport security", "transport setting", "transport settings"},
    {"privacy", "Privacy", "privacy declaration", "privacy declarations"},
    {"findings", "Findings", "finding", "findings"},
};

// Returns a pointer into the static table, or null for a key that is not listed; callers have to
// handle null.
const PartName *partName(const QString &field)
{
    for (const PartName &name : partNames)
        if (field == QLatin1String(name.field))
            return &name;
    return nullptr;
}

// Added lines in green, removed ones in the destructive red, each lighter on a dark window.
QColor addedColor(const QPalette &palette)
{
    // The window colour decides, so the green follows the palette in use when a line is painted.
    const bool dark = palette.color(QPalette::Window).lightnessF() < 0.5;
    return dark ? QColor(48, 209, 88) : QColor(36, 138, 61);
}

class ComparisonDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The base class calls initStyleOption() while measuring, so a heading's larger or bolder font
    // is already in the size before the extra height is added.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const auto kind = ComparisonModel::Kind(index.data(ComparisonModel::kindRole).toInt());
        // A heading opens its group with some air above it.
        size.setHeight(size.height() + (kind == ComparisonModel::Kind::heading ? 14 : 4));
        return size;
    }

protected:
    // Runs for measuring as well as for painting, which keeps the two in step. The base call comes
    // first because it fills the option from the index and would otherwise overwrite the font and
    // alignment set here.
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        const auto kind = ComparisonModel::Kind(index.data(ComparisonModel::kindRole).toInt());
        const QPalette &palette = option->widget ? option->widget->palette() : option->palette;
        QColor color = Theme::text(palette, Theme::Emphasis::primary);
        switch (kind) {
        case ComparisonModel::Kind::heading:
            option->font = Typography::font(Typography::Role::headline, QFont::DemiBold);
            // Bottom alignment puts a heading's extra height above its text, next to the group
            // before it, and keeps the heading close to its own lines.
            option->displayAlignment = Qt::AlignLeft | Qt::AlignBottom;
            break;
        case ComparisonModel::Kind::added:
            color = addedColor(palette);
            break;
        case ComparisonModel::Kind::removed:
            color = Theme::destructive(palette);
            break;
        case ComparisonModel::Kind::changed:
            break;
        case ComparisonModel::Kind::unchanged:
            color = Theme::text(palette, Theme::Emphasis::secondary);
            break;
        }
        option->palette.setColor(QPalette::Text, color);
        // Both text roles get the colour, so a line keeps it even if the style draws the item as
        // highlighted.
        option->palette.setColor(QPalette::HighlightedText, color);
        // Cutting in the middle keeps the sign at the start and the end of a long item visible,
        // and in a changed line parts of both values.
        option->textElideMode = Qt::ElideMiddle;
    }
};

// Builds the card for one side. The side becomes the object name, so after a swap "leftRecord"
// still names the card on the left, whichever record it shows. The card belongs to the given
// parent until rebuild() discards it.
QWidget *makeCard(const AnalysisRecord &record, const QString &side, QWidget *parent)
{
    auto *card = new QWidget(parent);
    card->setObjectName(side);
    card->setAccessibleName(record.appName);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto *icon = new AnalysisIcon(48, card);
    icon->setRecord(record);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    lines->addWidget(Theme::label(record.appName, Typography::Role::headline, Theme::Emphasis::primary, card));
    lines->addWidget(Theme::label(record.bundleId, Typography::Role::subheadline, Theme::Emphasis::secondary, card));
    const QString version = record.versionLabel();
    lines->addWidget(Theme::label(version.isEmpty() ? QStringLiteral("No version") : version,
                                  Typography::Role::subheadline, Theme::Emphasis::secondary, card));
    lines->addWidget(Theme::label(QLocale().toString(record.createdAt.toLocalTime(), QLocale::ShortFormat),
                                  Typography::Role::caption, Theme::Emphasis::tertiary, card));
    // Goes through the finished layout, so a label added above becomes selectable too without
    // further code.
    for (int i = 0; i < lines->count(); ++i)
        if (auto *label = qobject_cast<QLabel *>(lines->itemAt(i)->widget()))
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addLayout(lines, 1);
    return card;
}

} // namespace

// --- Model --------------------------------------------------------------------------------------------

QString ComparisonModel::title(const QString &field)
{
    // A field missing from the table is shown under its raw key, so its changes still appear in
    // the list.
    const PartName *name = partName(field);
    return name ? QString::fromUtf8(name->title) : field;
}

// Words depend on the part and its count. A value-like part such as "stack" gives "Stack
// unchanged" and ignores the count; for "sdks", 0 gives "No SDKs in either", 1 gives "1 SDK
// unchanged" and 12 gives "12 SDKs unchanged".
QString ComparisonModel::unchangedText(const FieldSame &same)
{
    const PartName *name = partName(same.field);
    if (!name || !name->many)
        return title(same.field) + QStringLiteral(" unchanged");
    if (same.count == 0)
        return QStringLiteral("No ") + QString::fromUtf8(name->many) + QStringLiteral(" in either");
    return QLocale().toString(same.count) + QLatin1Char(' ') +
           QString::fromUtf8(same.count == 1 ? name->one : name->many) + QStringLiteral(" unchanged");
}

// Replaces all lines inside a model reset, so attached views drop their old indexes and read the
// rows anew. Changes come first, in the order of the comparison, and the unchanged parts follow
// under one shared heading.
void ComparisonModel::setComparison(const RecordComparison &comparison)
{
    beginResetModel();
    m_lines.clear();
    for (const FieldChange &change : comparison.changes) {
        m_lines.append({Kind::heading, title(change.field)});
        // With both lists empty the change is a plain value and takes a single line: from "1.0" to
        // an empty value reads "1.0 → none". Once either list has an item, from and to are not
        // shown.
        if (change.added.isEmpty() && change.removed.isEmpty()) {
            const auto shown = [](const QString &value) { return value.isEmpty() ? QStringLiteral("none") : value; };
            m_lines.append({Kind::changed, shown(change.from) + QStringLiteral(" \u2192 ") + shown(change.to)});
            continue;
        }
        for (const QString &item : change.added)
            m_lines.append({Kind::added, QStringLiteral("+ ") + item});
        for (const QString &item : change.removed)
            m_lines.append({Kind::removed, QStringLiteral("\u2212 ") + item});
    }
    if (!comparison.unchanged.isEmpty())
        m_lines.append({Kind::heading, QStringLiteral("Unchanged")});
    for (const FieldSame &same : comparison.unchanged)
        m_lines.append({Kind::unchanged, unchangedText(same)});
    endResetModel();
}

int ComparisonModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_lines.size());
}

QVariant ComparisonModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_lines.size())
        return {};
    const auto &[kind, text] = m_lines.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
    // The tooltip carries the full text, which matters because the delegate elides long lines and
    // the list has no horizontal scroll bar.
    case Qt::AccessibleTextRole:
        return text;
    case kindRole:
        return int(kind);
    default:
        return {};
    }
}

// --- Pane ---------------------------------------------------------------------------------------------

ComparisonPane::ComparisonPane(QWidget *parent) : QWidget(parent), m_model(new ComparisonModel(this))
{
    setObjectName(QStringLiteral("comparison"));
    setAccessibleName(QStringLiteral("Comparison"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 0);
    column->setSpacing(12);

    m_cardRow = new QHBoxLayout;
    m_cardRow->setSpacing(16);
    m_leftCard = new QWidget(this);
    m_rightCard = new QWidget(this);
    auto *swap = new QPushButton(QStringLiteral("\u21C4"), this);
    swap->setObjectName(QStringLiteral("swapButton"));
    swap->setAccessibleName(QStringLiteral("Swap"));
    swap->setToolTip(QStringLiteral("Swap"));
    swap->setFont(Typography::font(Typography::Role::title3));
    m_swap = swap;
    m_cardRow->addWidget(m_leftCard, 1);
    m_cardRow->addWidget(m_swap, 0, Qt::AlignVCenter);
    m_cardRow->addWidget(m_rightCard, 1);
    column->addLayout(m_cardRow);
    column->addWidget(Theme::divider(this));

    m_lines = new QListView(this);
    m_lines->setObjectName(QStringLiteral("comparisonLines"));
    m_lines->setAccessibleName(QStringLiteral("Differences"));
    m_lines->setFrameShape(QFrame::NoFrame);
    m_lines->setSelectionMode(QAbstractItemView::NoSelection);
    // Headings are taller than other lines, and scrolling by pixels moves evenly over rows of
    // different height.
    m_lines->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_lines->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_lines->setAutoFillBackground(false);
    // The viewport is a widget of its own and fills its background separately from the list, so
    // both are switched off to let the pane show through.
    m_lines->viewport()->setAutoFillBackground(false);
    m_lines->setModel(m_model);
    // The view does not take ownership of a delegate, so the list is passed as its parent to have
    // it deleted along with the list.
    m_lines->setItemDelegate(new ComparisonDelegate(m_lines));
    column->addWidget(m_lines, 1);

    connect(m_swap, &QAbstractButton::clicked, this, &ComparisonPane::swap);
}

void ComparisonPane::setRecords(const AnalysisRecord &a, const AnalysisRecord &b)
{
    // Records with equal times keep the order they were passed in.
    const bool aFirst = a.createdAt <= b.createdAt;
    m_left = aFirst ? a : b;
    m_right = aFirst ? b : a;
    rebuild();
}

// Exchanges the stored records without looking at their dates, so the later one may stand on the
// left until setRecords() sorts a pair again. The comparison is run anew because it depends on
// which record comes first.
void ComparisonPane::swap()
{
    std::swap(m_left, m_right);
    rebuild();
}

// Brings the list and both cards in line with m_left and m_right; call it after either changes.
// The cards are built afresh, so no state of the old ones carries over.
void ComparisonPane::rebuild()
{
    m_comparison = RecordDiff::compare(m_left, m_right);
    m_model->setComparison(m_comparison);
    m_lines->scrollToTop();
    QWidget *left = makeCard(m_left, QStringLiteral("leftRecord"), this);
    QWidget *right = makeCard(m_right, QStringLiteral("rightRecord"), this);
    // replaceWidget() puts the new card in the old one's place and returns the old layout item,
    // which the caller has to delete. That frees the item but not the old widget, which the loop
    // below deals with.
    delete m_cardRow->replaceWidget(m_leftCard, left);
    delete m_cardRow->replaceWidget(m_rightCard, right);
    for (QWidget *old : {m_leftCard, m_rightCard}) {
        // deleteLater() waits for the event loop, and the old cards are no longer managed by the
        // layout, so they are hidden at once to keep them from showing over the new ones.
        old->hide();
        old->deleteLater();
    }
    // Set last, since the steps above still need the old pointers; the next rebuild() looks for
    // these widgets in the row.
    m_leftCard = left;
    m_rightCard = right;
}
