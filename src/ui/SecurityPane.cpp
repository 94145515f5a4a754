#include "SecurityPane.h"

#include "desktop/DesktopServices.h"
#include "previews/structured/TreeValueList.h"
#include "widgets/Theme.h"
#include "widgets/Typography.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTextLayout>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWheelEvent>

namespace {

using Role = Typography::Role;
using Theme::Emphasis;
using Kind = SecurityLine::Kind;

constexpr int columnGap = 12;

QFont bodyFont() { return Typography::font(Role::body); }
QFont titleFont() { return Typography::font(Role::body, QFont::DemiBold); }
QFont headingFont() { return Typography::font(Role::title3, QFont::DemiBold); }
QFont capsuleFont() { return Typography::font(Role::caption, QFont::DemiBold); }

// Text wraps at word boundaries, and inside a word only when it is longer than the line (a cdhash, a
// path). Measuring and painting lay it out the same way, so rows are exactly as tall as their text.
qreal layoutText(QTextLayout &layout, const QFont &font, const QString &text, int width)
{
    QString lines = text;
    lines.replace(QLatin1Char('\n'), QChar::LineSeparator);
    layout.setText(lines);
    layout.setFont(font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    const qreal leading = QFontMetricsF(font).leading();
    qreal height = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1, width));
        height += leading;
        line.setPosition(QPointF(0, height));
        height += line.height();
    }
    layout.endLayout();
    return height;
}

int textHeight(const QFont &font, const QString &text, int width)
{
    if (text.isEmpty())
        return 0;
    QTextLayout layout;
    return int(std::ceil(layoutText(layout, font, text, width)));
}

// Paints the text at the top left of `rect`; gives the height it took.
int drawText(QPainter *painter, const QRect &rect, const QFont &font, const QString &text)
{
    if (text.isEmpty())
        return 0;
    QTextLayout layout;
    const qreal height = layoutText(layout, font, text, rect.width());
    layout.draw(painter, rect.topLeft());
    return int(std::ceil(height));
}

QColor severityColor(const QString &severity, const QPalette &palette)
{
    if (severity == QLatin1String("high"))
        return Theme::destructive(palette);
    if (severity == QLatin1String("medium"))
        return QColor(0xE0, 0x7B, 0x00);
    if (severity == QLatin1String("low"))
        return Theme::text(palette, Emphasis::secondary);
    return Theme::accent(palette);
}

const QString dot = QStringLiteral(" · ");

QLabel *sectionTitle(const QString &text, QWidget *parent)
{
    QLabel *title = Theme::label(text, Role::title2, Emphasis::primary, parent);
    title->setFont(Typography::font(Role::title2, QFont::DemiBold));
    return title;
}

QWidget *section(const QString &title, QVBoxLayout *column, QWidget *page)
{
    auto *widget = new QWidget(page);
    widget->setObjectName(QStringLiteral("section:") + title);
    auto *stack = new QVBoxLayout(widget);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    stack->addWidget(sectionTitle(title, widget));
    column->addWidget(widget);
    return widget;
}

// The outline of entitlements, as tall as its open rows: it grows as folders open.
class EntitlementTree : public TreeValueList {
public:
    EntitlementTree(const QList<TreeValue> &items, QWidget *parent) : TreeValueList(items, parent)
    {
        setObjectName(QStringLiteral("entitlements"));
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        const auto later = [this] { QTimer::singleShot(0, this, [this] { fit(); }); };
        connect(this, &QTreeView::expanded, this, later);
        connect(this, &QTreeView::collapsed, this, later);
        later();
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        TreeValueList::resizeEvent(event);
        // Rows wrap to the new width a moment later.
        QTimer::singleShot(200, this, [this] { fit(); });
    }
    void wheelEvent(QWheelEvent *event) override { event->ignore(); }

private:
    void fit()
    {
        int total = 0;
        for (QModelIndex row = model()->index(0, 0); row.isValid(); row = indexBelow(row))
            total += rowHeight(row);
        setFixedHeight(std::max(total, 1) + 2 * frameWidth());
    }
};

// One compact row per binary.
class HardeningTable : public QTreeView {
public:
    HardeningTable(const SecurityReport &report, QWidget *parent) : QTreeView(parent)
    {
        setObjectName(QStringLiteral("hardening"));
        auto *table = new QStandardItemModel(0, 8, this);
        table->setHorizontalHeaderLabels({QStringLiteral("Binary"), QStringLiteral("PIE"),
                                          QStringLiteral("Stack protector"), QStringLiteral("ARC"),
                                          QStringLiteral("Encrypted"), QStringLiteral("Restrict"),
                                          QStringLiteral("Build"), QStringLiteral("Libraries")});
        for (const BinarySecurity &binary : report.binaries) {
            QString build = QStringLiteral("—");
            if (binary.build)
                build = QStringLiteral("%1 %2, SDK %3")
                            .arg(binary.build->platform, binary.build->minimumOS, binary.build->sdk);
            QList<QStandardItem *> row;
            for (const QString &text :
                 {binary.path, SecurityText::yesNo(binary.pie), SecurityText::yesNo(binary.stackProtector),
                  SecurityText::yesNo(binary.arc), SecurityText::yesNo(binary.encrypted),
                  SecurityText::yesNo(binary.restrictSegment), build,
                  QString::number(binary.linkedLibraries.size())}) {
                auto *item = new QStandardItem(text);
                item->setEditable(false);
                item->setSizeHint(QSize(-1, rowHeight()));
                row.append(item);
            }
            row.first()->setToolTip(binary.path);
            table->appendRow(row);
        }
        setModel(table);
        setFont(bodyFont());
        setRootIsDecorated(false);
        setUniformRowHeights(true);
        setSelectionMode(QAbstractItemView::SingleSelection);
        setSelectionBehavior(QAbstractItemView::SelectRows);
        setFrameShape(QFrame::NoFrame);
        setTextElideMode(Qt::ElideMiddle);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // A narrow pane scrolls the table sideways rather than squeezing its columns.
        setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        viewport()->setAutoFillBackground(false);
        header()->setStretchLastSection(false);
        header()->setSectionResizeMode(QHeaderView::ResizeToContents);
        header()->setSectionResizeMode(0, QHeaderView::Interactive);
        header()->resizeSection(0, 170);
        setFixedHeight(header()->sizeHint().height() + int(table->rowCount()) * rowHeight() +
                       style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 2);
    }

private:
    static int rowHeight() { return QFontMetrics(bodyFont()).height() + 8; }

protected:
    void wheelEvent(QWheelEvent *event) override { event->ignore(); }
};

} // namespace

// --- Lines --------------------------------------------------------------------------------------------

SecurityLineModel::SecurityLineModel(QList<SecurityLine> lines, QObject *parent)
    : QAbstractListModel(parent), m_lines(std::move(lines))
{
}

int SecurityLineModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_lines.size());
}

QVariant SecurityLineModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_lines.size())
        return {};
    const SecurityLine &line = m_lines[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return line.label;
    case TextRole:
        return line.text;
    case SeverityRole:
        return line.severity;
    case KindRole:
        return int(line.kind);
    case Qt::AccessibleTextRole:
    case Qt::ToolTipRole: {
        QStringList parts{line.severity, line.label, line.text};
        parts.removeAll(QString());
        return parts.join(QStringLiteral(": "));
    }
    default:
        return {};
    }
}

int SecurityLineDelegate::height(const QModelIndex &index, int width)
{
    const auto kind = Kind(index.data(SecurityLineModel::KindRole).toInt());
    const QString label = index.data(Qt::DisplayRole).toString();
    const QString text = index.data(SecurityLineModel::TextRole).toString();
    const int textWidth = width - labelWidth - columnGap;
    switch (kind) {
    case Kind::heading:
        return textHeight(headingFont(), label, width) + 2 * rowPadding + 8;
    case Kind::finding: {
        const int capsule = QFontMetrics(capsuleFont()).height() + 4;
        const int body = textHeight(titleFont(), label, textWidth) +
                         (text.isEmpty() ? 0 : 2 + textHeight(bodyFont(), text, textWidth));
        return std::max(capsule, body) + 2 * rowPadding;
    }
    case Kind::fact:
        break;
    }
    return std::max(textHeight(bodyFont(), label, labelWidth), textHeight(bodyFont(), text, textWidth)) +
           2 * rowPadding;
}

QSize SecurityLineDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *view = qobject_cast<const QAbstractItemView *>(parent());
    const int width = view ? view->viewport()->width() : option.rect.width();
    return QSize(width, height(index, width));
}

void SecurityLineDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const
{
    const QPalette &colours = option.palette;
    const auto kind = Kind(index.data(SecurityLineModel::KindRole).toInt());
    const QString label = index.data(Qt::DisplayRole).toString();
    const QString text = index.data(SecurityLineModel::TextRole).toString();
    const QRect area = option.rect.adjusted(0, rowPadding, 0, -rowPadding);
    const QRect labelRect(area.left(), area.top(), labelWidth, area.height());
    const QRect textRect(area.left() + labelWidth + columnGap, area.top(),
                         std::max(1, area.width() - labelWidth - columnGap), area.height());
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    if (option.state & QStyle::State_Selected)
        painter->fillRect(option.rect, Theme::primary(colours, 0.06));
    if (kind == Kind::heading) {
        painter->setPen(Theme::text(colours, Emphasis::primary));
        drawText(painter, area.adjusted(0, 8, 0, 0), headingFont(), label);
        painter->restore();
        return;
    }
    if (kind == Kind::finding) {
        const QString severity = index.data(SecurityLineModel::SeverityRole).toString();
        const QColor tint = severityColor(severity, colours);
        const QFont font = capsuleFont();
        const QFontMetrics metrics(font);
        const QString word = severity.toUpper();
        const QRectF capsule(labelRect.left(), labelRect.top(), metrics.horizontalAdvance(word) + 14,
                             metrics.height() + 4);
        painter->setPen(Qt::NoPen);
        painter->setBrush(Theme::withAlpha(tint, 0.16));
        painter->drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        painter->setFont(font);
        painter->setPen(tint);
        painter->drawText(capsule, Qt::AlignCenter, word);
        painter->setPen(Theme::text(colours, Emphasis::primary));
        const int titleHeight = drawText(painter, textRect, titleFont(), label);
        painter->setPen(Theme::text(colours, Emphasis::secondary));
        drawText(painter, textRect.adjusted(0, titleHeight + 2, 0, 0), bodyFont(), text);
    } else {
        painter->setPen(Theme::text(colours, Emphasis::secondary));
        drawText(painter, labelRect, bodyFont(), label);
        painter->setPen(Theme::text(colours, Emphasis::primary));
        drawText(painter, textRect, bodyFont(), text);
    }
    painter->setPen(QPen(Theme::primary(colours, 0.08), 1));
    painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
    painter->restore();
}

SecurityLineList::SecurityLineList(QList<SecurityLine> lines, QWidget *parent)
    : QListView(parent), m_model(new SecurityLineModel(std::move(lines), this))
{
    setModel(m_model);
    setItemDelegate(new SecurityLineDelegate(this));
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(false);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    viewport()->setAutoFillBackground(false);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int SecurityLineList::heightForWidth(int width) const
{
    int total = 0;
    for (int row = 0; row < m_model->rowCount(); ++row)
        total += SecurityLineDelegate::height(m_model->index(row), width);
    return total;
}

QSize SecurityLineList::sizeHint() const
{
    return QSize(400, heightForWidth(400));
}

void SecurityLineList::resizeEvent(QResizeEvent *event)
{
    QListView::resizeEvent(event);
    const int wanted = heightForWidth(viewport()->width());
    if (wanted != height())
        setFixedHeight(wanted);
    scheduleDelayedItemsLayout();
}

void SecurityLineList::wheelEvent(QWheelEvent *event)
{
    event->ignore(); // the page scrolls, not the list
}

void SecurityLineList::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy) && currentIndex().isValid()) {
        DesktopServices::copyText(currentIndex().data(Qt::AccessibleTextRole).toString());
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

// --- Page ---------------------------------------------------------------------------------------------

QString securityReportMissingText()
{
    return QStringLiteral("Analyze again to see the security report");
}

QWidget *makeSecurityPage(const AnalysisRecord &record, QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName(QStringLiteral("securityPage"));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(20);

    if (!record.security) {
        QLabel *missing = Theme::label(securityReportMissingText(), Role::title3, Emphasis::secondary, page);
        missing->setObjectName(QStringLiteral("securityMissing"));
        missing->setAlignment(Qt::AlignCenter);
        missing->setWordWrap(true);
        column->addStretch(1);
        column->addWidget(missing);
        column->addStretch(2);
        return page;
    }
    const SecurityReport &report = *record.security;
    const auto lineSection = [&](const QString &title, QList<SecurityLine> lines, const QString &none) {
        QWidget *box = section(title, column, page);
        if (lines.isEmpty()) {
            box->layout()->addWidget(Theme::label(none, Role::body, Emphasis::secondary, box));
            return box;
        }
        auto *list = new SecurityLineList(std::move(lines), box);
        list->setObjectName(QStringLiteral("lines:") + title);
        list->setAccessibleName(title);
        box->layout()->addWidget(list);
        return box;
    };

    lineSection(QStringLiteral("Findings"), SecurityLines::findings(report), QStringLiteral("No findings"));
    lineSection(QStringLiteral("Signing"), SecurityLines::signing(report), QStringLiteral("No binaries read"));

    QWidget *entitlements = section(QStringLiteral("Entitlements"), column, page);
    bool anyEntitlements = false;
    for (const BinarySecurity &binary : report.binaries) {
        if (!binary.signature.entitlements)
            continue;
        anyEntitlements = true;
        if (report.binaries.size() > 1)
            entitlements->layout()->addWidget(
                Theme::label(binary.path, Role::body, Emphasis::secondary, entitlements));
        const TreeValue root = TreeValue::make(QStringLiteral("Entitlements"), *binary.signature.entitlements, false);
        auto *tree = new EntitlementTree(root.hasChildren() ? root.children() : QList<TreeValue>{root}, entitlements);
        tree->setAccessibleName(QStringLiteral("Entitlements of ") + binary.path);
        entitlements->layout()->addWidget(tree);
    }
    if (!anyEntitlements)
        entitlements->layout()->addWidget(
            Theme::label(QStringLiteral("No entitlements"), Role::body, Emphasis::secondary, entitlements));

    lineSection(QStringLiteral("Provisioning"), SecurityLines::provisioning(report),
                QStringLiteral("No provisioning profile"));

    QWidget *hardening = section(QStringLiteral("Hardening"), column, page);
    if (report.binaries.isEmpty()) {
        hardening->layout()->addWidget(
            Theme::label(QStringLiteral("No binaries read"), Role::body, Emphasis::secondary, hardening));
    } else {
        hardening->layout()->addWidget(new HardeningTable(report, hardening));
        if (QList<SecurityLine> libraries = SecurityLines::libraries(report); !libraries.isEmpty()) {
            auto *list = new SecurityLineList(std::move(libraries), hardening);
            list->setObjectName(QStringLiteral("lines:Libraries"));
            list->setAccessibleName(QStringLiteral("Libraries"));
            hardening->layout()->addWidget(list);
        }
    }

    lineSection(QStringLiteral("Transport security"), SecurityLines::transport(report), QString());
    lineSection(QStringLiteral("Privacy"), SecurityLines::privacy(report), QStringLiteral("No privacy manifests"));
    column->addStretch(1);
    return page;
}
