#include "AnalysisPanes.h"

#include "AnalysisIcon.h"
#include "ComparisonPane.h"
#include "IPABrowserView.h"
#include "ReportExport.h"
#include "SecurityPane.h"
#include "ViewTexts.h"
#include "widgets/FlexibleWrap.h"
#include "widgets/Symbols.h"
#include "widgets/Theme.h"
#include "widgets/Typography.h"

#include "model/AppModel.h"
#include "model/AppPaths.h"

#include <QAbstractTextDocumentLayout>
#include <QButtonGroup>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QStackedWidget>
#include <QTextDocument>
#include <QVBoxLayout>

namespace {

using Role = Typography::Role;
using Theme::Emphasis;

QLabel *sectionTitle(const QString &text, QWidget *parent)
{
    QLabel *title = Theme::label(text, Role::title2, Emphasis::primary, parent);
    title->setFont(Typography::font(Role::title2, QFont::DemiBold));
    return title;
}

// One badge: a symbol and a text in the title-3 font.
QWidget *badge(const QString &symbol, const QString &text, QWidget *parent)
{
    auto *widget = new QWidget(parent);
    widget->setObjectName(QStringLiteral("badge:") + symbol);
    auto *row = new QHBoxLayout(widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    const QFont font = Typography::font(Role::title3);
    const int side = QFontMetrics(font).height();
    auto *icon = new QLabel(widget);
    Theme::follow(icon, [icon, symbol, side] {
        icon->setPixmap(Symbols::pixmap(symbol, side, icon->palette().color(QPalette::WindowText),
                                        icon->devicePixelRatioF()));
    });
    row->addWidget(icon);
    QLabel *label = Theme::label(text, Role::title3, Emphasis::primary, widget);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(label);
    widget->setAccessibleName(text);
    return widget;
}

// One segment of a segmented picker: a symbol and a label; the chosen segment sits on the accent colour.
class SegmentButton : public QAbstractButton {
public:
    SegmentButton(const QString &symbol, const QString &text, QWidget *parent)
        : QAbstractButton(parent), m_symbol(symbol)
    {
        setText(text);
        setCheckable(true);
        setFocusPolicy(Qt::StrongFocus);
        // Makes Qt repaint the button when the pointer enters or leaves; the hover fill in
        // paintEvent depends on it.
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        // Symbol 16, gap 6, the text, and 12 on either side; 4 above and below. A text 40 wide in
        // a font 18 high gives 86 by 26.
        return QSize(16 + 6 + metrics.horizontalAdvance(text()) + 24, std::max(16, metrics.height()) + 8);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF shape = QRectF(rect()).adjusted(1, 1, -1, -1);
        const QPalette colours = palette();
        if (isChecked()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Theme::accent(colours));
            painter.drawRoundedRect(shape, 5, 5);
        } else if (underMouse() && isEnabled()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Theme::primary(colours, 0.06));
            painter.drawRoundedRect(shape, 5, 5);
        }
        if (hasFocus()) {
            painter.setPen(QPen(Theme::withAlpha(Theme::accent(colours), 0.6), 2));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(shape.adjusted(1, 1, -1, -1), 4, 4);
        }
        const QColor ink =
            isChecked() ? colours.color(QPalette::HighlightedText) : colours.color(QPalette::WindowText);
        const QFontMetrics metrics(font());
        const int textWidth = metrics.horizontalAdvance(text());
        const int total = 16 + 6 + textWidth;
        const int left = (width() - total) / 2;
        const QPixmap symbol = Symbols::pixmap(m_symbol, 16, ink, devicePixelRatioF());
        painter.drawPixmap(QPointF(left, (height() - 16) / 2.0), symbol);
        painter.setPen(ink);
        painter.drawText(QRect(left + 22, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft,
                         text());
    }

private:
    QString m_symbol;
};

} // namespace

// --- Chips --------------------------------------------------------------------------------------------

Chip::Chip(const QString &text, QWidget *parent) : QLabel(text, parent)
{
    // The items are data from a package: with the label's automatic format, a string that looks
    // like markup would be rendered instead of shown.
    setTextFormat(Qt::PlainText);
    setFont(Typography::font(Role::body));
    setAlignment(Qt::AlignCenter);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Keeps the chip at its size hint, so a layout does not stretch the pill.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Chip::sizeHint() const
{
    const QFontMetrics metrics(font());
    // 12 on either side and 6 above and below: a text of 50 by 18 gives a chip of 74 by 30, whose
    // ends paintEvent rounds with a radius of 15.
    return QSize(metrics.horizontalAdvance(text()) + 24, metrics.height() + 12);
}

void Chip::paintEvent(QPaintEvent *event)
{
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::withAlpha(Theme::text(palette(), Emphasis::quaternary), 0.5));
        const QRectF shape = QRectF(rect());
        painter.drawRoundedRect(shape, shape.height() / 2, shape.height() / 2);
    }
    QLabel::paintEvent(event);
}

FlowWrap::FlowWrap(const QStringList &items, QWidget *parent) : QWidget(parent), m_items(items)
{
    auto *layout = new FlexibleWrap(this, 6);
    for (const QString &item : items)
        layout->addWidget(new Chip(item, this));
    // The narrower the widget, the more rows the chips wrap onto, so the height is declared as
    // depending on the width.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// --- Selectable text ----------------------------------------------------------------------------------

SelectableText::SelectableText(const QString &text, QWidget *parent) : QTextEdit(parent)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setAcceptRichText(false);
    // Set as plain text, so markup characters in a URL or finding appear as they are.
    setPlainText(text);
    setFrameShape(QFrame::NoFrame);
    // No scroll bars are needed, as resizeEvent makes the widget as high as its whole text.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A long URL may have no word boundary to break at. It then breaks anywhere, because its end
    // would otherwise lie outside the widget with no bar to reach it.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setLineWrapMode(QTextEdit::WidgetWidth);
    // Without the default margin the text starts flush with the labels around it.
    document()->setDocumentMargin(0);
    setCursorWidth(0);
    // Only the background is overridden: the text keeps following the palette (a switch to dark).
    QPalette clear;
    clear.setColor(QPalette::Base, Qt::transparent);
    setPalette(clear);
    viewport()->setAutoFillBackground(false);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Wheel and arrow keys scroll the page that holds the text, not the text.
    setFocusPolicy(Qt::ClickFocus);
}

int SelectableText::heightForWidth(int width) const
{
    // Layouts ask often and mostly for the same width; laying out thousands of URLs each time is not
    // free. The text never changes, so only the width and the font decide.
    if (width == m_measuredWidth && font() == m_measuredFont)
        return m_measuredHeight;
    // The layout is tried on a copy: the width asked about is often not the current one, and the
    // visible document must not be laid out anew for a mere question.
    QTextDocument *copy = document()->clone();
    copy->setDefaultFont(font());
    // At least 1, because a negative text width tells QTextDocument not to wrap at all.
    copy->setTextWidth(std::max(1, width - 2 * frameWidth()));
    // Rounded up, so that the last line is not cut: a layout 53.2 high needs 54 pixels, plus the
    // frame above and below.
    m_measuredHeight = int(std::ceil(copy->size().height())) + 2 * frameWidth();
    delete copy;
    // Width, font and height belong together; a setFont after construction makes the next call
    // measure again.
    m_measuredWidth = width;
    m_measuredFont = font();
    return m_measuredHeight;
}

QSize SelectableText::sizeHint() const
{
    // A layout that asks before any width is known gets the height for this assumed width;
    // resizeEvent corrects it later.
    const int width = std::max(200, QTextEdit::sizeHint().width());
    return QSize(width, heightForWidth(width));
}

QSize SelectableText::minimumSizeHint() const
{
    // Small on purpose of layout: the text wraps, so a narrow pane can shrink it far below its
    // size hint.
    return QSize(40, QFontMetrics(font()).height());
}

void SelectableText::resizeEvent(QResizeEvent *event)
{
    QTextEdit::resizeEvent(event);
    // The final width is known only here. Minimum and maximum are both pinned, so the layout can
    // neither squeeze nor stretch the text. The change of height brings another resize, but at the
    // same width the wanted height is then already met, and the exchange ends.
    const int wanted = heightForWidth(width());
    if (wanted != height()) {
        setMinimumHeight(wanted);
        setMaximumHeight(wanted);
        updateGeometry();
    }
}

// --- Info page ----------------------------------------------------------------------------------------

QWidget *makeInfoPage(const AnalysisRecord &record, QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName(QStringLiteral("infoPage"));
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(20);

    // Header: icon, name and bundle id.
    auto *header = new QHBoxLayout;
    header->setSpacing(16);
    auto *icon = new AnalysisIcon(76, page);
    icon->setRecord(record);
    header->addWidget(icon, 0, Qt::AlignVCenter);
    // The two lines sit together, centred on the icon, rather than spread over its height.
    auto *namesBox = new QWidget(page);
    namesBox->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto *names = new QVBoxLayout(namesBox);
    names->setContentsMargins(0, 0, 0, 0);
    names->setSpacing(4);
    QLabel *name = Theme::label(record.appName, Role::largeTitle, Emphasis::primary, page);
    name->setFont(Typography::font(Role::largeTitle, QFont::Bold));
    name->setObjectName(QStringLiteral("appName"));
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    names->addWidget(name);
    QLabel *bundle = Theme::label(record.bundleId, Role::title2, Emphasis::secondary, page);
    bundle->setObjectName(QStringLiteral("bundleId"));
    bundle->setTextInteractionFlags(Qt::TextSelectableByMouse);
    names->addWidget(bundle);
    header->addWidget(namesBox, 1, Qt::AlignVCenter);
    // The detail pane connects it to the export of the selected record.
    auto *exportButton = new QPushButton(QStringLiteral("Export Report…"), page);
    exportButton->setObjectName(QStringLiteral("exportReport"));
    exportButton->setFont(Typography::font(Role::body));
    exportButton->setToolTip(QStringLiteral("Save this analysis as an HTML or PDF report"));
    header->addWidget(exportButton, 0, Qt::AlignTop);
    column->addLayout(header);

    // Badges.
    auto *badges = new QHBoxLayout;
    badges->setSpacing(16);
    const QList<std::pair<QString, QString>> badgeTexts = {
        {QStringLiteral("shippingbox"), record.stackLabel},
        {QStringLiteral("lock"),
         record.fairPlay ? QStringLiteral("FairPlay") : QStringLiteral("No FairPlay")},
        {QStringLiteral("cpu"), record.architectures.join(QStringLiteral(", "))},
    };
    for (const auto &[symbol, text] : badgeTexts)
        if (!text.isEmpty()) // a symbol alone would say nothing
            badges->addWidget(badge(symbol, text, page));
    badges->addStretch(1);
    column->addLayout(badges);

    QLabel *facts = Theme::label(ViewTexts::factsLine(record), Role::title3, Emphasis::secondary, page);
    facts->setObjectName(QStringLiteral("facts"));
    facts->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(facts);

    const QList<std::pair<QString, QStringList>> sections = {
        {QStringLiteral("SDKs"), record.sdkNames},
        {QStringLiteral("Frameworks"), record.frameworks},
        {QStringLiteral("Hosts"), record.hosts},
        {QStringLiteral("Permissions"), record.permissions},
        {QStringLiteral("URL schemes"), record.urlSchemes},
        {QStringLiteral("Languages"), record.languages},
    };
    for (const auto &[title, items] : sections) {
        if (items.isEmpty())
            continue;
        auto *section = new QWidget(page);
        section->setObjectName(QStringLiteral("section:") + title);
        auto *stack = new QVBoxLayout(section);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(10);
        stack->addWidget(sectionTitle(title, section));
        stack->addWidget(new FlowWrap(items, section));
        column->addWidget(section);
    }

    if (!record.urls.isEmpty()) {
        auto *section = new QWidget(page);
        section->setObjectName(QStringLiteral("section:URLs"));
        auto *stack = new QVBoxLayout(section);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(6);
        stack->addWidget(sectionTitle(QStringLiteral("URLs"), section));
        // One text for all lines: selectable across lines, and cheap for a package with thousands.
        auto *urls = new SelectableText(record.urls.join(QLatin1Char('\n')), section);
        urls->setFont(Typography::font(Role::body));
        urls->setObjectName(QStringLiteral("urls"));
        urls->setAccessibleName(QStringLiteral("URLs"));
        stack->addWidget(urls);
        column->addWidget(section);
    }

    auto *findings = new QWidget(page);
    findings->setObjectName(QStringLiteral("section:Findings"));
    auto *stack = new QVBoxLayout(findings);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    stack->addWidget(sectionTitle(QStringLiteral("Findings"), findings));
    for (const AnalysisRow &row : record.rows) {
        auto *line = new QHBoxLayout;
        line->setSpacing(0);
        QLabel *title = Theme::label(row.title, Role::body, Emphasis::secondary, findings);
        title->setFixedWidth(180);
        title->setWordWrap(true);
        title->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        line->addWidget(title, 0, Qt::AlignTop);
        auto *subtitle = new SelectableText(row.subtitle, findings);
        subtitle->setFont(Typography::font(Role::title3));
        subtitle->setAccessibleName(row.title);
        line->addWidget(subtitle, 1, Qt::AlignTop);
        stack->addLayout(line);
        stack->addWidget(Theme::divider(findings));
    }
    column->addWidget(findings);
    column->addStretch(1);
    return page;
}

// --- Detail pane --------------------------------------------------------------------------------------

AnalysisDetailPane::AnalysisDetailPane(AppModel *model, QWidget *parent)
    : QWidget(parent), m_model(model), m_tab(DetailTabs::load(QSettings()))
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_stack = new QStackedWidget(this);
    column->addWidget(m_stack);

    m_empty = new EmptyStateView(QStringLiteral("list.bullet.rectangle"),
                                 QStringLiteral("Select an analysis"), QString(), m_stack);
    m_stack->addWidget(m_empty);

    m_detail = new QWidget(m_stack);
    auto *detail = new QVBoxLayout(m_detail);
    detail->setContentsMargins(0, 0, 0, 0);
    detail->setSpacing(0);

    // The tab bar: a segmented picker, 110 wide a segment, centred on the bar.
    auto *bar = new RoundedSurface(
        0, [](const QPalette &palette) { return Theme::material(palette, Theme::Material::bar); }, {},
        m_detail);
    m_tabBar = bar;
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(0, 8, 0, 8);
    barRow->setSpacing(0);
    barRow->addStretch(1);
    auto *picker = new RoundedSurface(
        7, [](const QPalette &palette) { return Theme::primary(palette, 0.06); },
        [](const QPalette &palette) { return Theme::primary(palette, 0.08); }, bar);
    picker->setFixedWidth(330);
    picker->setAccessibleName(QStringLiteral("Detail tab"));
    auto *segments = new QHBoxLayout(picker);
    segments->setContentsMargins(2, 2, 2, 2);
    segments->setSpacing(2);
    m_tabs = new QButtonGroup(this);
    m_tabs->setExclusive(true);
    const QList<std::pair<DetailTab, QString>> cases = {{DetailTab::info, QStringLiteral("info.circle")},
                                                        {DetailTab::security, QStringLiteral("shield")},
                                                        {DetailTab::browser, QStringLiteral("folder")}};
    for (const auto &[tab, symbol] : cases) {
        auto *button = new SegmentButton(symbol, DetailTabs::text(tab), picker);
        button->setCheckable(true);
        button->setObjectName(QStringLiteral("tab:") + DetailTabs::text(tab));
        button->setAccessibleName(DetailTabs::text(tab));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        m_tabs->addButton(button, int(tab));
        segments->addWidget(button);
    }
    m_tabs->button(int(m_tab))->setChecked(true);
    connect(m_tabs, &QButtonGroup::idClicked, this, [this](int id) { setTab(DetailTab(id)); });
    barRow->addWidget(picker);
    barRow->addStretch(1);
    detail->addWidget(bar);
    detail->addWidget(Theme::divider(m_detail));

    m_content = new QStackedWidget(m_detail);
    m_infoScroll = new QScrollArea(m_content);
    m_infoScroll->setWidgetResizable(true);
    m_infoScroll->setFrameShape(QFrame::NoFrame);
    m_infoScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_infoScroll->setObjectName(QStringLiteral("infoScroll"));
    m_content->addWidget(m_infoScroll);
    m_securityScroll = new QScrollArea(m_content);
    m_securityScroll->setWidgetResizable(true);
    m_securityScroll->setFrameShape(QFrame::NoFrame);
    m_securityScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_securityScroll->setObjectName(QStringLiteral("securityScroll"));
    m_content->addWidget(m_securityScroll);
    // The package browser of the selected record lives here while the tab shows it.
    m_browser = new QWidget(m_content);
    m_browser->setObjectName(QStringLiteral("browser"));
    auto *browserColumn = new QVBoxLayout(m_browser);
    browserColumn->setContentsMargins(0, 0, 0, 0);
    browserColumn->setSpacing(0);
    m_content->addWidget(m_browser);
    detail->addWidget(m_content, 1);
    m_stack->addWidget(m_detail);
    m_comparison = new ComparisonPane(m_stack);
    m_stack->addWidget(m_comparison);

    connect(m_model, &AppModel::selectedAnalysisChanged, this, &AnalysisDetailPane::showSelection);
    showSelection();
}

QAbstractButton *AnalysisDetailPane::tabButton(DetailTab tab) const
{
    return m_tabs->button(int(tab));
}

void AnalysisDetailPane::setTab(DetailTab tab)
{
    if (m_tabs->button(int(tab)) && !m_tabs->button(int(tab))->isChecked())
        m_tabs->button(int(tab))->setChecked(true);
    if (tab == m_tab && m_content->currentWidget() == tabContent(tab))
        return;
    m_tab = tab;
    QSettings settings;
    DetailTabs::save(settings, tab);
    m_content->setCurrentWidget(tabContent(tab));
    followBrowser();
}

QWidget *AnalysisDetailPane::tabContent(DetailTab tab) const
{
    switch (tab) {
    case DetailTab::browser:
        return m_browser;
    case DetailTab::security:
        return m_securityScroll;
    case DetailTab::info:
        break;
    }
    return m_infoScroll;
}

IPABrowserView *AnalysisDetailPane::browserView() const
{
    return m_browserView;
}

void AnalysisDetailPane::followBrowser()
{
    const std::optional<AnalysisRecord> &record = m_model->selectedAnalysis();
    // Without a record there is nothing to browse, even if the browser tab is the chosen one.
    const bool wanted = m_tab == DetailTab::browser && record;
    // The same record keeps its view, and with it whatever state the view holds; a different id
    // gets a new one.
    if (m_browserView && wanted && m_browserView->record().id == record->id)
        return;
    if (m_browserView) {
        // Later, not now: the change may come from inside the view. Its unpacking stops with its model.
        m_browserView->hide();
        m_browserView->deleteLater();
        // Cleared at once, so that browserView() does not hand out a view that is waiting to be
        // deleted.
        m_browserView = nullptr;
    }
    if (!wanted)
        return;
    m_browserView = new IPABrowserView(*record, AppPaths::child(QStringLiteral("work")), m_browser);
    m_browser->layout()->addWidget(m_browserView);
    // A child created after its parent is visible starts out hidden.
    m_browserView->show();
}

void AnalysisDetailPane::showComparison(const AnalysisRecord &a, const AnalysisRecord &b)
{
    m_comparison->setRecords(a, b);
    m_stack->setCurrentWidget(m_comparison);
    emit titleChanged(m_comparison->left().appName);
}

bool AnalysisDetailPane::comparing() const
{
    return m_stack->currentWidget() == m_comparison;
}

void AnalysisDetailPane::endComparison()
{
    if (comparing())
        showSelection();
}

void AnalysisDetailPane::showSelection()
{
    const std::optional<AnalysisRecord> &record = m_model->selectedAnalysis();
    if (!record) {
        m_shown.reset();
        m_stack->setCurrentWidget(m_empty);
        for (QScrollArea *scroll : {m_infoScroll, m_securityScroll})
            if (QWidget *page = scroll->takeWidget())
                page->deleteLater();
        m_info = nullptr;
        m_security = nullptr;
        followBrowser();
        emit titleChanged(QString());
        return;
    }
    if (m_shown != record->id) {
        m_shown = record->id;
        QWidget *page = makeInfoPage(*record);
        if (auto *exportButton = page->findChild<QPushButton *>(QStringLiteral("exportReport")))
            connect(exportButton, &QPushButton::clicked, this,
                    [this] { ReportExport::exportSelected(m_model, this); });
        m_infoScroll->setWidget(page); // deletes the previous page
        m_info = page;
        m_infoScroll->verticalScrollBar()->setValue(0);
        m_security = makeSecurityPage(*record);
        m_securityScroll->setWidget(m_security);
        m_securityScroll->verticalScrollBar()->setValue(0);
    }
    m_content->setCurrentWidget(tabContent(m_tab));
    m_stack->setCurrentWidget(m_detail);
    followBrowser();
    emit titleChanged(record->appName);
}
