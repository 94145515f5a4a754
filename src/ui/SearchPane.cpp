#include "SearchPane.h"

#include "RemoteIcons.h"
#include "ViewTexts.h"
#include "widgets/CapsuleLabel.h"
#include "widgets/Controls.h"
#include "widgets/ElidedLabel.h"
#include "widgets/SymbolView.h"
#include "widgets/TextBinding.h"
#include "widgets/Theme.h"
#include "widgets/Typography.h"

#include "model/AppModel.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace {

using Controls::accent;
using Controls::clickIfEnabled;
using Controls::emphasis;
using Controls::makePlain;
using Controls::symbolButton;
using Controls::symbolSideFor;
using Theme::setTextColor;

constexpr int resultIconSide = 34;

// True when the text holds nothing but spaces and tabs.
bool isBlank(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); });
}

} // namespace

// The icon square of a search result: the loaded image, else the first letter of the name on a tint.
class ResultIconSquare : public QWidget {
public:
    explicit ResultIconSquare(QWidget *parent = nullptr) : QWidget(parent)
    {
        setFixedSize(resultIconSide, resultIconSide);
    }

    void setImage(const QImage &image)
    {
        m_image = image;
        update();
    }
    const QImage &image() const { return m_image; }

    void setLetter(const QString &letter)
    {
        m_letter = letter;
        update();
    }

    void setSelected(bool selected)
    {
        m_selected = selected;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const QColor accent = Theme::accent(palette());
        Theme::IconSquare icon;
        icon.image = m_image;
        icon.tint = m_selected ? Theme::withAlpha(Qt::white, 0.22) : Theme::withAlpha(accent, 0.14);
        icon.letter = m_letter;
        icon.letterFont = Typography::font(Typography::Role::subheadline, QFont::Bold);
        icon.letterColor = m_selected ? QColor(Qt::white) : accent;
        icon.outline = Theme::primary(palette(), 0.08);
        Theme::paintIconSquare(painter, QRectF(rect()), icon);
    }

private:
    QImage m_image;
    QString m_letter;
    bool m_selected = false;
};

// --- SearchResultRow

SearchResultRow::SearchResultRow(const StoreApp &app, RemoteIcons *icons, bool selected, QWidget *parent)
    : QAbstractButton(parent), m_selected(selected), m_icons(icons)
{
    setObjectName(QStringLiteral("searchResultRow"));
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(10);
    m_icon = new ResultIconSquare(this);
    row->addWidget(m_icon);

    auto *text = new QVBoxLayout;
    text->setSpacing(2);
    m_name = new ElidedLabel(this);
    m_name->setFont(Typography::font(Typography::Role::subheadline, QFont::DemiBold));
    text->addWidget(m_name);
    m_subtitle = new ElidedLabel(this);
    m_subtitle->setFont(Typography::font(Typography::Role::caption));
    text->addWidget(m_subtitle);
    row->addLayout(text, 1);

    auto *price = new CapsuleLabel(this);
    price->setFont(Typography::font(Typography::Role::caption, QFont::Medium));
    m_price = price;
    row->addWidget(m_price, 0, Qt::AlignVCenter);

    // The row takes every click itself.
    for (QWidget *child : QList<QWidget *>{m_icon, m_name, m_subtitle, m_price})
        child->setAttribute(Qt::WA_TransparentForMouseEvents);

    setApp(app);
    applyColors();
}

void SearchResultRow::setApp(const StoreApp &app)
{
    const bool sameIcon = m_generation > 0 && app.iconURL == m_app.iconURL;
    m_app = app;
    setAccessibleName(app.name);
    m_name->setText(app.name);
    m_subtitle->setText(ViewTexts::resultSubtitle(app));
    m_price->setText(ViewTexts::priceBadge(app.price));
    m_icon->setLetter(ViewTexts::firstCharacter(app.name).toUpper());
    if (!sameIcon)
        loadIcon();
}

void SearchResultRow::loadIcon()
{
    // Only the newest request may set the picture: an answer for an earlier app is dropped.
    const quint64 generation = ++m_generation;
    m_icon->setImage(QImage());
    if (!m_app.iconURL || m_app.iconURL->isEmpty())
        return;
    if (!m_icons)
        return;
    // A cached icon is answered at once: no placeholder flash when rows are built again.
    m_icons->fetch(*m_app.iconURL, this, [this, generation](const QImage &image) {
        if (generation != m_generation)
            return;
        m_icon->setImage(image);
        emit iconLoadFinished();
    });
}

bool SearchResultRow::hasIconImage() const
{
    return !m_icon->image().isNull();
}

void SearchResultRow::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    applyColors();
}

void SearchResultRow::applyColors()
{
    const QPalette &colors = palette();
    const QColor white(Qt::white);
    setTextColor(m_name, m_selected ? white : Theme::text(colors, Theme::Emphasis::primary));
    setTextColor(m_subtitle, m_selected
                                 ? Theme::withAlpha(white, Theme::opacityOnAccent(Theme::Emphasis::secondary))
                                 : Theme::text(colors, Theme::Emphasis::secondary));
    setTextColor(m_price, m_selected ? white : Theme::text(colors, Theme::Emphasis::secondary));
    static_cast<CapsuleLabel *>(m_price)->setFill(m_selected ? Theme::withAlpha(white, 0.18)
                                                             : Theme::primary(colors, 0.06));
    m_icon->setSelected(m_selected);
    setAccessibleDescription(m_selected ? QStringLiteral("Selected") : QString());
    update();
}

void SearchResultRow::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        applyColors();
    QAbstractButton::changeEvent(event);
}

void SearchResultRow::keyPressEvent(QKeyEvent *event)
{
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
        click();
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void SearchResultRow::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette &colors = palette();
    QColor fill = m_selected ? Theme::accent(colors) : Theme::primary(colors, 0.04);
    if (isDown())
        fill = m_selected ? fill.darker(112) : Theme::primary(colors, 0.1);
    const QRectF shape(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(shape, 12, 12);
    if (hasFocus()) {
        const QColor ring = m_selected ? Theme::withAlpha(Qt::white, 0.8) : Theme::accent(colors);
        painter.setPen(QPen(ring, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(shape.adjusted(1, 1, -1, -1), 11, 11);
    }
}

// --- SearchPane

SearchPane::SearchPane(AppModel *model, QWidget *parent)
    // Icons are shown at 34 points: three times that serves a 3x screen, and no more stays in memory.
    : QWidget(parent), m_model(model), m_icons(new RemoteIcons(3 * resultIconSide, this))
{
    setObjectName(QStringLiteral("searchPane"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto *title = Theme::label(QStringLiteral("Search"), Typography::Role::subheadline,
                               Theme::Emphasis::secondary, this);
    title->setFont(Typography::font(Typography::Role::subheadline, QFont::DemiBold));
    title->setContentsMargins(4, 0, 0, 0);
    column->addWidget(title);

    auto *bar = new RoundedSurface(
        12, [](const QPalette &palette) { return Theme::material(palette, Theme::Material::regular); },
        [](const QPalette &palette) { return Theme::primary(palette, 0.08); }, this);
    bar->setObjectName(QStringLiteral("searchRow"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(8);
    const QFont body = Typography::font(Typography::Role::body);
    const int bodySide = symbolSideFor(body, 16);
    row->addWidget(new SymbolView(QStringLiteral("magnifyingglass"), bodySide, bodySide,
                                  emphasis(Theme::Emphasis::secondary), bar));

    m_query = new QLineEdit(bar);
    m_query->setObjectName(QStringLiteral("queryField"));
    makePlain(m_query, QStringLiteral("App name or bundle id"));
    m_query->setAccessibleName(QStringLiteral("App name or bundle id"));
    m_query->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
    bindText(m_query, m_model, &AppModel::query, &AppModel::setQuery, &AppModel::queryChanged);
    // Return searches as the search button does, and only while it could be pressed.
    connect(m_query, &QLineEdit::returnPressed, this, [this] { clickIfEnabled(m_searchButton); });
    row->addWidget(m_query, 1);

    m_clear = symbolButton(QStringLiteral("xmark.circle.fill"), bodySide, emphasis(Theme::Emphasis::tertiary),
                           QStringLiteral("Clear"), bar);
    m_clear->setObjectName(QStringLiteral("clearButton"));
    connect(m_clear, &QToolButton::clicked, this, [this] {
        m_model->setQuery(QString());
        m_model->setResults({});
        m_query->setFocus(); // the button is gone now; typing goes on in the field
    });
    row->addWidget(m_clear);

    m_searchButton = symbolButton(QStringLiteral("arrow.right.circle.fill"),
                                  symbolSideFor(Typography::font(Typography::Role::title3), 22), accent(),
                                  QStringLiteral("Search"), bar);
    m_searchButton->setObjectName(QStringLiteral("searchButton"));
    connect(m_searchButton, &QToolButton::clicked, m_model, &AppModel::search);
    row->addWidget(m_searchButton);
    column->addWidget(bar);

    m_count = Theme::label(QString(), Typography::Role::caption, Theme::Emphasis::secondary, this);
    m_count->setObjectName(QStringLiteral("resultCount"));
    m_count->setFont(Typography::font(Typography::Role::caption, QFont::Medium));
    m_count->setContentsMargins(4, 0, 0, 0);
    column->addWidget(m_count);

    m_list = new QWidget(this);
    m_list->setObjectName(QStringLiteral("resultList"));
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(6);
    column->addWidget(m_list);

    m_empty = Theme::label(QString(), Typography::Role::caption, Theme::Emphasis::tertiary, this);
    m_empty->setObjectName(QStringLiteral("emptyResults"));
    m_empty->setWordWrap(true);
    m_empty->setContentsMargins(4, 0, 0, 0);
    column->addWidget(m_empty);

    connect(m_model, &AppModel::resultsChanged, this, [this] {
        rebuildRows();
        refresh();
    });
    connect(m_model, &AppModel::selectedAppChanged, this, &SearchPane::refreshSelection);
    connect(m_model, &AppModel::queryChanged, this, &SearchPane::refresh);
    connect(m_model, &AppModel::busyChanged, this, &SearchPane::refresh);
    rebuildRows();
    refresh();
}

void SearchPane::rebuildRows()
{
    for (SearchResultRow *row : std::as_const(m_rows)) {
        m_listLayout->removeWidget(row);
        row->hide();
        row->deleteLater(); // a row may be in the middle of handling its own click
    }
    m_rows.clear();

    const std::optional<StoreApp> &selected = m_model->selectedApp();
    // New rows would come last in the Tab order; put them right after the search button.
    QWidget *previous = m_searchButton;
    for (const StoreApp &app : m_model->results()) {
        auto *row = new SearchResultRow(app, m_icons, selected && selected->bundleId == app.bundleId, m_list);
        connect(row, &SearchResultRow::clicked, m_model,
                [model = m_model, app] { model->setSelectedApp(app); });
        m_listLayout->addWidget(row);
        row->show(); // at once, not on the next pass of the event loop
        QWidget::setTabOrder(previous, row);
        previous = row;
        m_rows.append(row);
    }
}

void SearchPane::refreshSelection()
{
    const std::optional<StoreApp> &selected = m_model->selectedApp();
    for (SearchResultRow *row : std::as_const(m_rows))
        row->setSelected(selected && selected->bundleId == row->app().bundleId);
}

void SearchPane::refresh()
{
    const QString query = m_model->query();
    const qsizetype count = m_model->results().size();
    m_count->setText(QString::number(count) + QStringLiteral(" results"));
    m_count->setVisible(count > 0);
    m_list->setVisible(count > 0);
    m_empty->setText(query.isEmpty() ? QStringLiteral("Search the App Store, then Analyze.")
                                     : QStringLiteral("No apps yet \u2014 press return to search."));
    m_empty->setVisible(count == 0);
    m_clear->setVisible(!query.isEmpty());
    m_searchButton->setEnabled(!m_model->busy() && !isBlank(query));
}
