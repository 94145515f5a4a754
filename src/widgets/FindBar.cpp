/*
 * Lays out a search field, a status label and three buttons, and turns typing, clicks and keys
 * into signals. It holds no match data: the owner listens to the signals and reports results back
 * through setMatches or clearMatches, which set both the status text and the step buttons. Return
 * and Escape are caught by an event filter on the field, since key presses go there and not to the
 * bar.
 */
#include "widgets/FindBar.h"

#include "widgets/Symbols.h"
#include "widgets/Theme.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QToolButton>

namespace {

QToolButton *symbolButton(const QString &symbol, const QString &tip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    // Without focus of their own, the buttons leave the caret in the field when clicked, so typing
    // and Return go on working.
    button->setFocusPolicy(Qt::NoFocus);
    button->setIconSize(QSize(16, 16));
    Theme::follow(button, [button, symbol] {
        button->setIcon(Symbols::tinted(symbol, Theme::text(button->palette(), Theme::Emphasis::primary)));
    });
    return button;
}

} // namespace

FindBar::FindBar(QWidget *parent)
    : QWidget(parent), m_field(new QLineEdit(this)),
      m_status(Theme::label({}, Typography::Role::caption, Theme::Emphasis::secondary, this)),
      m_previous(symbolButton(QStringLiteral("chevron.up"), QStringLiteral("Previous match"), this)),
      m_next(symbolButton(QStringLiteral("chevron.down"), QStringLiteral("Next match"), this)),
      m_done(symbolButton(QStringLiteral("xmark"), QStringLiteral("Close find bar"), this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 5, 8, 6);
    row->setSpacing(6);
    m_field->setPlaceholderText(QStringLiteral("Find"));
    m_field->setClearButtonEnabled(true);
    m_field->setAccessibleName(QStringLiteral("Find"));
    m_field->installEventFilter(this);
    row->addWidget(m_field, 1);
    row->addWidget(m_status);
    row->addWidget(m_previous);
    row->addWidget(m_next);
    row->addWidget(m_done);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Giving focus to the bar itself lands in the field.
    setFocusProxy(m_field);

    // textChanged also fires when the text is set from code or emptied by the clear button, so the
    // owner hears of those changes too.
    connect(m_field, &QLineEdit::textChanged, this, &FindBar::queryChanged);
    connect(m_previous, &QToolButton::clicked, this, &FindBar::previousRequested);
    connect(m_next, &QToolButton::clicked, this, &FindBar::nextRequested);
    connect(m_done, &QToolButton::clicked, this, &FindBar::dismiss);
    // Starts in the state for an empty query: no status and both step buttons disabled.
    clearMatches();
}

QString FindBar::query() const
{
    return m_field->text();
}

QString FindBar::status() const
{
    return m_status->text();
}

void FindBar::setMatches(qsizetype current, qsizetype total, bool more)
{
    // `current` is printed as given, so callers pass a count from 1, not an index. For 1, 100000
    // and true the label reads "1 of 100000+"; with a total of 0, `current` and `more` are
    // ignored.
    if (total == 0)
        m_status->setText(QStringLiteral("No matches"));
    else
        m_status->setText(
            QStringLiteral("%1 of %2%3").arg(current).arg(total).arg(more ? QStringLiteral("+") : QString()));
    // This governs the buttons only. Return in the field emits its signal whatever the total, so
    // receivers must cope with having no matches.
    m_previous->setEnabled(total > 0);
    m_next->setEnabled(total > 0);
}

void FindBar::clearMatches()
{
    m_status->clear();
    m_previous->setEnabled(false);
    m_next->setEnabled(false);
}

void FindBar::open()
{
    show();
    // The bar is shown first because a hidden widget can't hold the keyboard focus. Selecting the
    // old query lets the next keystroke replace it.
    m_field->setFocus(Qt::ShortcutFocusReason);
    m_field->selectAll();
}

void FindBar::dismiss()
{
    // Hidden before the signal goes out, so receivers already see the bar as not visible. The
    // query stays in the field for the next opening.
    hide();
    emit closed();
}

bool FindBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Any modifier other than Shift still means the next match.
            if (key->modifiers() & Qt::ShiftModifier)
                emit previousRequested();
            else
                emit nextRequested();
            // Consumes the key, so the line edit doesn't handle Return as well; Escape below
            // likewise goes no further.
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            dismiss();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FindBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    Theme::paintBar(painter, rect(), palette());
}
