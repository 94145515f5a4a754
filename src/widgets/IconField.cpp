/*
 * Builds a rounded, faintly filled field with a leading symbol and a frameless line edit. The
 * title serves as both placeholder and accessible name, and the content type only selects input
 * method hints.
 */
#include "IconField.h"

#include "widgets/Controls.h"
#include "widgets/SymbolView.h"
#include "widgets/Typography.h"

#include <QHBoxLayout>
#include <QLineEdit>

using Controls::emphasis;
using Controls::makePlain;
using Controls::symbolSideFor;

IconField::IconField(const QString &symbol, const QString &title, bool secret, ContentType contentType,
                     QWidget *parent)
    : RoundedSurface(
          10, [](const QPalette &palette) { return Theme::primary(palette, 0.05); }, {}, parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 9, 12, 9);
    row->setSpacing(10);
    const QFont body = Typography::font(Typography::Role::body);
    // The symbol follows the body font's height up to 16.
    row->addWidget(
        new SymbolView(symbol, symbolSideFor(body, 16), 16, emphasis(Theme::Emphasis::secondary), this));

    m_edit = new QLineEdit(this);
    makePlain(m_edit, title);
    m_edit->setAccessibleName(title);
    // Masking depends on this flag alone, not on the content type.
    if (secret)
        m_edit->setEchoMode(QLineEdit::Password);
    // Hints advise the input method; they don't reject typed characters.
    Qt::InputMethodHints hints = Qt::ImhNone;
    switch (contentType) {
    case ContentType::none:
        break;
    case ContentType::userName:
        hints = Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText;
        break;
    case ContentType::password:
        hints = Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText;
        break;
    case ContentType::oneTimeCode:
        hints =
            Qt::ImhPreferNumbers | Qt::ImhSensitiveData | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText;
        break;
    }
    // Added to the existing hints, because setEchoMode sets some itself for a password field and
    // replacing them would lose those.
    m_edit->setInputMethodHints(m_edit->inputMethodHints() | hints);
    row->addWidget(m_edit, 1);

    // A click anywhere on the fill puts the caret into the field.
    setFocusPolicy(Qt::ClickFocus);
    // Set after the focus policy: with a proxy in place, setFocusPolicy would also change the
    // edit's policy to click only, taking it out of Tab order.
    setFocusProxy(m_edit);
}
