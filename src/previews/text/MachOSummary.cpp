#include "previews/text/MachOSummary.h"

#include "widgets/Symbols.h"
#include "widgets/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// A text with a symbol before it, in the callout font.
QWidget *symbolLabel(const QString &symbol, const QString &text, QWidget *parent)
{
    auto *item = new QWidget(parent);
    auto *row = new QHBoxLayout(item);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    const QFont font = Typography::font(Typography::Role::callout);
    const int side = QFontMetrics(font).height();
    auto *icon = new QLabel(item);
    Theme::follow(icon, [icon, symbol, side] {
        icon->setPixmap(Symbols::pixmap(symbol, side, Theme::text(icon->palette(), Theme::Emphasis::primary),
                                        icon->devicePixelRatioF()));
    });
    auto *label = Theme::label(text, Typography::Role::callout, Theme::Emphasis::primary, item);
    label->setObjectName(QStringLiteral("summaryText"));
    row->addWidget(icon);
    row->addWidget(label);
    return item;
}

} // namespace

MachOSummary::MachOSummary(const MachOInfo &info, QWidget *parent) : QWidget(parent), m_info(info)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(8);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);

    auto *facts = new QHBoxLayout;
    facts->setSpacing(16);
    facts->addWidget(symbolLabel(QStringLiteral("cpu"), QStringLiteral("Mach-O"), this));
    facts->addWidget(symbolLabel(QStringLiteral("square.stack.3d.up"),
                                 info.architectures.join(QStringLiteral(", ")), this));
    facts->addWidget(info.encrypted
                         ? symbolLabel(QStringLiteral("lock"), QStringLiteral("FairPlay encrypted"), this)
                         : symbolLabel(QStringLiteral("lock.open"), QStringLiteral("Not encrypted"), this));
    facts->addStretch(1);
    column->addLayout(facts);

    if (info.dylibs.isEmpty())
        return;

    m_toggle = new QToolButton(this);
    m_toggle->setObjectName(QStringLiteral("libraryGroup"));
    m_toggle->setText(QStringLiteral("%1 linked libraries").arg(info.dylibs.size()));
    m_toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_toggle->setAutoRaise(true);
    m_toggle->setFont(Typography::font(Typography::Role::callout));
    m_toggle->setIconSize(QSize(12, 12));
    m_toggle->setAccessibleName(m_toggle->text());
    Theme::follow(m_toggle, [this] { updateChevron(); });
    connect(m_toggle, &QToolButton::clicked, this, [this] { setExpanded(!m_expanded); });
    column->addWidget(m_toggle, 0, Qt::AlignLeft);

    m_list = new QLabel(info.dylibs.join(QLatin1Char('\n')));
    m_list->setObjectName(QStringLiteral("libraryList"));
    m_list->setTextFormat(Qt::PlainText);
    m_list->setFont(Typography::monospace(Typography::Role::caption));
    m_list->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_list->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_list->setContentsMargins(0, 0, 0, 0);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidget(m_list);
    m_scroll->setWidgetResizable(true);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_list->setAutoFillBackground(false);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    // As tall as the list, up to the limit.
    const int wanted = m_list->sizeHint().height() + 2;
    m_scroll->setFixedHeight(std::min(wanted, maxListHeight));
    m_scroll->hide();
    column->addWidget(m_scroll);
}

QString MachOSummary::groupTitle() const
{
    return m_toggle ? m_toggle->text() : QString();
}

void MachOSummary::setExpanded(bool expanded)
{
    if (!m_toggle || expanded == m_expanded)
        return;
    m_expanded = expanded;
    m_scroll->setVisible(expanded);
    updateChevron();
}

void MachOSummary::updateChevron()
{
    const QString symbol = m_expanded ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right");
    m_toggle->setIcon(Symbols::tinted(symbol, Theme::text(m_toggle->palette(), Theme::Emphasis::secondary)));
}
