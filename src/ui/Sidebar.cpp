#include "Sidebar.h"

#include "RemoteIcons.h"
#include "ViewTexts.h"
#include "widgets/Controls.h"
#include "widgets/ElidedLabel.h"
#include "widgets/SymbolView.h"
#include "widgets/Symbols.h"
#include "widgets/Typography.h"

#include "model/AppModel.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

using Paint = RoundedSurface::Paint;
using Controls::accent;
using Controls::emphasis;
using Controls::makePlain;
using Controls::symbolButton;
using Controls::symbolSideFor;

constexpr int resultIconSide = 34;

using Theme::follow;
using Theme::setTextColor;

// Keeps a line edit and a text field of the model equal. The model is written on every edit; the edit is
// written only when the model holds something else, so typing never loses the cursor position.
void bindText(QLineEdit *edit, AppModel *model, QString (AppModel::*read)() const,
              void (AppModel::*write)(const QString &), void (AppModel::*changed)())
{
    edit->setText((model->*read)());
    QObject::connect(edit, &QLineEdit::textChanged, model,
                     [model, write](const QString &text) { (model->*write)(text); });
    QObject::connect(model, changed, edit, [edit, model, read] {
        const QString value = (model->*read)();
        if (edit->text() != value)
            edit->setText(value);
    });
}

// True when the text holds nothing but spaces and tabs.
bool isBlank(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(),
                       [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); });
}

// The account's initials on a circle of the accent colour.
class InitialsBadge : public QLabel {
public:
    explicit InitialsBadge(QWidget *parent = nullptr) : QLabel(parent)
    {
        setFixedSize(40, 40);
        setAlignment(Qt::AlignCenter);
        setTextFormat(Qt::PlainText);
        setFont(Typography::font(Typography::Role::subheadline, QFont::DemiBold));
        setTextColor(this, Qt::white);
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            const QColor base = Theme::accent(palette());
            QLinearGradient gradient(0, 0, 0, height());
            gradient.setColorAt(0, base.lighter(118));
            gradient.setColorAt(1, base);
            painter.setPen(Qt::NoPen);
            painter.setBrush(gradient);
            painter.drawEllipse(QRectF(rect()));
        }
        QLabel::paintEvent(event);
    }
};

// A label on a capsule.
class PriceBadge : public QLabel {
public:
    explicit PriceBadge(QWidget *parent = nullptr) : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
        setContentsMargins(8, 3, 8, 3);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    void setFill(const QColor &fill)
    {
        m_fill = fill;
        update();
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(m_fill);
            const qreal radius = height() / 2.0;
            painter.drawRoundedRect(QRectF(rect()), radius, radius);
        }
        QLabel::paintEvent(event);
    }

private:
    QColor m_fill;
};

// The application's own icon in a rounded square; a tinted square with a package symbol while the
// application has none.
class AppIconBadge : public QWidget {
public:
    explicit AppIconBadge(QWidget *parent = nullptr) : QWidget(parent) { setFixedSize(36, 36); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF square(rect());
        QPainterPath shape;
        shape.addRoundedRect(square, 8, 8);
        painter.setClipPath(shape);

        const QIcon icon = QGuiApplication::windowIcon();
        if (!icon.isNull()) {
            const QPixmap image = icon.pixmap(size());
            QSizeF fitted = image.deviceIndependentSize();
            fitted.scale(square.size(), Qt::KeepAspectRatio);
            const QRectF target(QPointF((width() - fitted.width()) / 2, (height() - fitted.height()) / 2),
                                fitted);
            painter.drawPixmap(target, image, QRectF(image.rect()));
            return;
        }
        const QColor tint = Theme::accent(palette());
        painter.fillRect(square, Theme::withAlpha(tint, 0.14));
        const QPixmap symbol = Symbols::pixmap(QStringLiteral("shippingbox"), 20, tint, devicePixelRatioF());
        if (!symbol.isNull())
            painter.drawPixmap(QPointF(8, 8), symbol);
    }
};

} // namespace

// The icon square of a search result: the loaded image, else the first letter of the name on a tint.
class SidebarResultIcon : public QWidget {
public:
    explicit SidebarResultIcon(QWidget *parent = nullptr) : QWidget(parent)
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

// A few points of shade from transparent down to faint black, laid over the bottom of the scrolling part
// so that the pinned actions seem to float above it.
class SidebarShadow : public QWidget {
public:
    explicit SidebarShadow(QWidget *parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QLinearGradient gradient(0, 0, 0, height());
        gradient.setColorAt(0, QColor(0, 0, 0, 0));
        gradient.setColorAt(1, Theme::withAlpha(Qt::black, 0.12));
        painter.fillRect(rect(), gradient);
    }
};

// --- QuorvalCard

QuorvalCard::QuorvalCard(QWidget *parent)
    : RoundedSurface(
          14, [](const QPalette &palette) { return Theme::material(palette, Theme::Material::regular); },
          [](const QPalette &palette) { return Theme::primary(palette, 0.08); }, parent),
      m_content(new QVBoxLayout(this))
{
    m_content->setContentsMargins(14, 14, 14, 14);
    m_content->setSpacing(12);
}

// --- SidebarHeader

SidebarHeader::SidebarHeader(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("sidebarHeader"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(10);
    row->addWidget(new AppIconBadge(this), 0, Qt::AlignVCenter);

    auto *names = new QVBoxLayout;
    names->setSpacing(1);
    auto *title =
        Theme::label(QStringLiteral("IPA Quorval"), Typography::Role::title3, Theme::Emphasis::primary, this);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    names->addWidget(title);
    names->addWidget(Theme::label(QStringLiteral("Inspect App Store binaries"), Typography::Role::caption,
                                  Theme::Emphasis::secondary, this));
    row->addLayout(names, 1);

    outer->addLayout(row);
    outer->addWidget(Theme::divider(this));
}

void SidebarHeader::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::material(palette(), Theme::Material::ultraThin));
}

// --- ProminentButton

namespace {

// The extra height of a large control, above and below its label.
constexpr int largeControlPadding = 5;
constexpr int spinnerSide = 12;
constexpr int spinnerGap = 8;
constexpr int symbolGap = 6;
constexpr int sidePadding = 16;

} // namespace

ProminentButton::ProminentButton(const QString &text, int padding, QWidget *parent)
    : QPushButton(text, parent), m_padding(padding), m_spinner(new QTimer(this))
{
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_spinner->setInterval(80);
    connect(m_spinner, &QTimer::timeout, this, [this] {
        m_spinnerAngle = (m_spinnerAngle + 30) % 360;
        update();
    });
}

void ProminentButton::setSymbol(const QString &symbol)
{
    m_symbol = symbol;
    updateGeometry();
    update();
}

void ProminentButton::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    if (busy)
        m_spinner->start();
    else
        m_spinner->stop();
    updateGeometry();
    update();
}

int ProminentButton::symbolSide() const
{
    return qRound(QFontMetrics(font()).height() * 0.85);
}

QSize ProminentButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    int width = metrics.horizontalAdvance(text()) + 2 * sidePadding;
    if (!m_symbol.isEmpty())
        width += symbolSide() + symbolGap;
    if (m_busy)
        width += spinnerSide + spinnerGap;
    return QSize(width, metrics.height() + 2 * (m_padding + largeControlPadding));
}

QSize ProminentButton::minimumSizeHint() const
{
    return QSize(2 * sidePadding + QFontMetrics(font()).horizontalAdvance(QChar(0x2026)) * 3,
                 sizeHint().height());
}

void ProminentButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette &colors = palette();
    QColor fill;
    QColor ink;
    if (isEnabled()) {
        fill = Theme::accent(colors);
        if (isDown())
            fill = fill.darker(115);
        else if (underMouse())
            fill = fill.lighter(108);
        ink = colors.color(QPalette::HighlightedText);
    } else {
        fill = Theme::primary(colors, 0.1);
        ink = Theme::primary(colors, 0.4);
    }
    const QRectF shape(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(shape, 8, 8);
    if (hasFocus()) {
        painter.setPen(QPen(Theme::withAlpha(ink, 0.7), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(shape.adjusted(2.5, 2.5, -2.5, -2.5), 6, 6);
    }

    // The label row, centred: spinner, symbol, text.
    const QFontMetrics metrics(font());
    int extras = 0;
    if (m_busy)
        extras += spinnerSide + spinnerGap;
    if (!m_symbol.isEmpty())
        extras += symbolSide() + symbolGap;
    const QString shown =
        metrics.elidedText(text(), Qt::ElideRight, std::max(0, width() - 2 * sidePadding - extras));
    const int textWidth = metrics.horizontalAdvance(shown);
    qreal x = (width() - extras - textWidth) / 2.0;
    const qreal middle = height() / 2.0;

    if (m_busy) {
        painter.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap));
        painter.setBrush(Qt::NoBrush);
        const QRectF ring(x + 1, middle - spinnerSide / 2.0 + 1, spinnerSide - 2, spinnerSide - 2);
        painter.drawArc(ring, -m_spinnerAngle * 16, 270 * 16);
        x += spinnerSide + spinnerGap;
    }
    if (!m_symbol.isEmpty()) {
        const int side = symbolSide();
        const QPixmap symbol = Symbols::pixmap(m_symbol, side, ink, devicePixelRatioF());
        if (!symbol.isNull())
            painter.drawPixmap(QPointF(x, middle - side / 2.0), symbol);
        x += side + symbolGap;
    }
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

// --- IconField

IconField::IconField(const QString &symbol, const QString &title, bool secret, ContentType contentType,
                     QWidget *parent)
    : RoundedSurface(
          10, [](const QPalette &palette) { return Theme::primary(palette, 0.05); }, {}, parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 9, 12, 9);
    row->setSpacing(10);
    const QFont body = Typography::font(Typography::Role::body);
    row->addWidget(
        new SymbolView(symbol, symbolSideFor(body, 16), 16, emphasis(Theme::Emphasis::secondary), this));

    m_edit = new QLineEdit(this);
    makePlain(m_edit, title);
    m_edit->setAccessibleName(title);
    if (secret)
        m_edit->setEchoMode(QLineEdit::Password);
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
    m_edit->setInputMethodHints(m_edit->inputMethodHints() | hints);
    row->addWidget(m_edit, 1);

    // A click anywhere on the fill puts the caret into the field.
    setFocusPolicy(Qt::ClickFocus);
    setFocusProxy(m_edit);
}

void IconField::bind(AppModel *model, QString (AppModel::*read)() const,
                     void (AppModel::*write)(const QString &), void (AppModel::*changed)())
{
    bindText(m_edit, model, read, write, changed);
}

namespace {

// A keyboard shortcut for a button: it obeys the button's enabled state.
void clickIfEnabled(QAbstractButton *button)
{
    if (button && button->isEnabled())
        button->click();
}

} // namespace

// --- AccountPane

AccountPane::AccountPane(AppModel *model, QWidget *parent) : QuorvalCard(parent), m_model(model)
{
    setObjectName(QStringLiteral("accountPane"));

    // Signed in: initials, name and address, "Sign out".
    m_account = new QWidget(this);
    m_account->setObjectName(QStringLiteral("accountRow"));
    auto *row = new QHBoxLayout(m_account);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    m_initials = new InitialsBadge(m_account);
    m_initials->setObjectName(QStringLiteral("initials"));
    row->addWidget(m_initials);
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    m_name = new ElidedLabel(m_account);
    m_name->setObjectName(QStringLiteral("accountName"));
    m_name->setFont(Typography::font(Typography::Role::headline));
    names->addWidget(m_name);
    m_accountEmail = new ElidedLabel(m_account);
    m_accountEmail->setObjectName(QStringLiteral("accountEmail"));
    m_accountEmail->setFont(Typography::font(Typography::Role::caption));
    Theme::setEmphasis(m_accountEmail, Theme::Emphasis::secondary);
    names->addWidget(m_accountEmail);
    row->addLayout(names, 1);
    row->addSpacing(8);
    m_signOut = new QPushButton(QStringLiteral("Sign out"), m_account);
    m_signOut->setObjectName(QStringLiteral("signOutButton"));
    m_signOut->setFont(Typography::font(Typography::Role::subheadline));
    Theme::setDestructive(m_signOut);
    connect(m_signOut, &QPushButton::clicked, m_model, &AppModel::logout);
    row->addWidget(m_signOut);
    contentLayout()->addWidget(m_account);

    // Signed out: the form.
    m_form = new QWidget(this);
    m_form->setObjectName(QStringLiteral("signInForm"));
    auto *form = new QVBoxLayout(m_form);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(10);

    auto *heading = new QHBoxLayout;
    heading->setSpacing(10);
    heading->addWidget(new SymbolView(QStringLiteral("person.crop.circle.fill"), 28, 28, accent(), m_form));
    auto *headingText = new QVBoxLayout;
    headingText->setSpacing(2);
    headingText->addWidget(Theme::label(QStringLiteral("App Store account"), Typography::Role::headline,
                                        Theme::Emphasis::primary, m_form));
    headingText->addWidget(Theme::label(QStringLiteral("Required to download IPAs"),
                                        Typography::Role::caption, Theme::Emphasis::secondary, m_form));
    heading->addLayout(headingText, 1);
    form->addLayout(heading);

    m_email = new IconField(QStringLiteral("envelope"), QStringLiteral("Apple ID email"), false,
                            IconField::ContentType::userName, m_form);
    m_email->setObjectName(QStringLiteral("emailField"));
    m_email->bind(m_model, &AppModel::email, &AppModel::setEmail, &AppModel::emailChanged);
    form->addWidget(m_email);

    m_password = new IconField(QStringLiteral("lock.fill"), QStringLiteral("Password"), true,
                               IconField::ContentType::password, m_form);
    m_password->setObjectName(QStringLiteral("passwordField"));
    m_password->bind(m_model, &AppModel::password, &AppModel::setPassword, &AppModel::passwordChanged);
    // Return in either field does what the sign-in button does, and only while it could be pressed.
    connect(m_password->lineEdit(), &QLineEdit::returnPressed, this, [this] { clickIfEnabled(m_signIn); });
    form->addWidget(m_password);

    m_code = new IconField(QStringLiteral("key.fill"), QStringLiteral("2FA code"), false,
                           IconField::ContentType::oneTimeCode, m_form);
    m_code->setObjectName(QStringLiteral("codeField"));
    m_code->bind(m_model, &AppModel::twoFactor, &AppModel::setTwoFactor, &AppModel::twoFactorChanged);
    connect(m_code->lineEdit(), &QLineEdit::returnPressed, this, [this] { clickIfEnabled(m_signIn); });
    form->addWidget(m_code);

    m_signIn = new ProminentButton(QStringLiteral("Sign in"), 4, m_form);
    m_signIn->setObjectName(QStringLiteral("signInButton"));
    m_signIn->setFont(Typography::font(Typography::Role::body, QFont::DemiBold));
    connect(m_signIn, &QPushButton::clicked, m_model, &AppModel::login);
    form->addWidget(m_signIn);
    contentLayout()->addWidget(m_form);

    for (auto signal : {&AppModel::loggedInChanged, &AppModel::needs2FAChanged, &AppModel::busyChanged,
                        &AppModel::emailChanged, &AppModel::passwordChanged, &AppModel::accountNameChanged,
                        &AppModel::accountEmailChanged})
        connect(m_model, signal, this, &AccountPane::refresh);
    refresh();
}

void AccountPane::refresh()
{
    const bool signedIn = m_model->loggedIn();
    const bool busy = m_model->busy();
    m_account->setVisible(signedIn);
    m_form->setVisible(!signedIn);

    const QString name = m_model->accountName();
    m_initials->setText(ViewTexts::initials(name, m_model->accountEmail()));
    m_name->setText(name.isEmpty() ? QStringLiteral("Signed in") : name);
    m_accountEmail->setText(m_model->accountEmail());
    m_signOut->setEnabled(!busy);

    const bool needsCode = m_model->needs2FA();
    m_code->setVisible(needsCode);
    m_signIn->setText(needsCode ? QStringLiteral("Continue with 2FA") : QStringLiteral("Sign in"));
    m_signIn->setBusy(busy);
    m_signIn->setEnabled(!busy && !m_model->email().isEmpty() && !m_model->password().isEmpty());
}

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
    m_icon = new SidebarResultIcon(this);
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

    auto *price = new PriceBadge(this);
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
    static_cast<PriceBadge *>(m_price)->setFill(m_selected ? Theme::withAlpha(white, 0.18)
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
    connect(m_query, &QLineEdit::returnPressed, this, [this] { clickIfEnabled(m_go); });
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

    m_go = symbolButton(QStringLiteral("arrow.right.circle.fill"),
                        symbolSideFor(Typography::font(Typography::Role::title3), 22), accent(),
                        QStringLiteral("Search"), bar);
    m_go->setObjectName(QStringLiteral("searchButton"));
    connect(m_go, &QToolButton::clicked, m_model, &AppModel::search);
    row->addWidget(m_go);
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
    QWidget *previous = m_go;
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
    m_go->setEnabled(!m_model->busy() && !isBlank(query));
}

// --- DownloadProgressView

DownloadProgressView::DownloadProgressView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("downloadProgress"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_bar = new QProgressBar(this);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(6);
    m_bar->setAccessibleName(QStringLiteral("Download progress"));
    column->addWidget(m_bar);
    m_label = Theme::label(QString(), Typography::Role::caption, Theme::Emphasis::secondary, this);
    column->addWidget(m_label);
    setProgress(0, std::nullopt);
}

void DownloadProgressView::setProgress(qint64 done, std::optional<qint64> total)
{
    if (const std::optional<double> fraction = ViewTexts::downloadFraction(done, total)) {
        m_bar->setRange(0, steps);
        m_bar->setValue(int(std::lround(*fraction * steps)));
    } else {
        m_bar->setRange(0, 0); // indeterminate
    }
    m_label->setText(ViewTexts::downloadLabel(done, total));
}

// --- SearchActions

SearchActions::SearchActions(AppModel *model, QWidget *parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("searchActions"));
    m_choose = [this] { return chooseIpaFile(this); };

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(Theme::divider(this));
    auto *column = new QVBoxLayout;
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    outer->addLayout(column);

    m_analyze = new ProminentButton(QStringLiteral("Analyze"), 6, this);
    m_analyze->setObjectName(QStringLiteral("analyzeButton"));
    m_analyze->setSymbol(QStringLiteral("bolt.fill"));
    m_analyze->setFont(Typography::font(Typography::Role::title3, QFont::DemiBold));
    const QKeySequence keys(QStringLiteral("Ctrl+D"));
    m_analyze->setToolTip(keys.toString(QKeySequence::NativeText));
    connect(m_analyze, &QPushButton::clicked, m_model, &AppModel::downloadAndAnalyze);
    // Anywhere in the window, and only while the button could be pressed.
    auto *shortcut = new QShortcut(keys, this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, m_analyze, [this] { clickIfEnabled(m_analyze); });
    column->addWidget(m_analyze);

    m_progress = new DownloadProgressView(this);
    column->addWidget(m_progress);

    m_open = new QPushButton(QStringLiteral("Open local IPA\u2026"), this);
    m_open->setObjectName(QStringLiteral("openButton"));
    constexpr int openSide = 16;
    constexpr int openGap = 6;
    m_open->setIconSize(QSize(openSide + openGap, openSide));
    follow(m_open, [this] {
        m_open->setIcon(Controls::labelIcon(QStringLiteral("folder"), openSide, openGap, m_open->palette()));
    });
    connect(m_open, &QPushButton::clicked, this, &SearchActions::chooseFile);
    column->addWidget(m_open);

    m_hint = Theme::label(QString(), Typography::Role::caption, Theme::Emphasis::secondary, this);
    m_hint->setObjectName(QStringLiteral("actionHint"));
    m_hint->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_hint->setWordWrap(true);
    column->addWidget(m_hint);

    for (auto signal : {&AppModel::busyChanged, &AppModel::selectedAppChanged, &AppModel::loggedInChanged,
                        &AppModel::downloadedBytesChanged, &AppModel::downloadTotalBytesChanged})
        connect(m_model, signal, this, &SearchActions::refresh);
    refresh();
}

void SearchActions::setFileChooser(std::function<QString()> choose)
{
    m_choose = std::move(choose);
}

void SearchActions::chooseFile()
{
    if (m_choosing)
        return; // one chooser at a time
    m_choosing = true;
    const QString path = m_choose();
    m_choosing = false;
    if (!path.isEmpty())
        m_model->importIPA(QUrl::fromLocalFile(path));
}

void SearchActions::refresh()
{
    const bool busy = m_model->busy();
    const bool signedIn = m_model->loggedIn();
    m_analyze->setEnabled(!busy && m_model->selectedApp().has_value() && signedIn);
    if (const std::optional<qint64> &done = m_model->downloadedBytes()) {
        m_progress->setProgress(*done, m_model->downloadTotalBytes());
        m_progress->show();
    } else {
        m_progress->hide();
    }
    m_open->setEnabled(!busy);
    m_hint->setText(signedIn ? QStringLiteral("Analyze downloads the selected app, then inspects it.")
                             : QStringLiteral("Sign in to analyze from the store, or open a local IPA."));
}

void SearchActions::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::material(palette(), Theme::Material::ultraThick));
}

// --- Sidebar

Sidebar::Sidebar(AppModel *model, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("sidebar"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("sidebarScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll bar floats over the column's right margin instead of narrowing the cards: content that
    // grows past the column's height (search results) leaves the layout where it was.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setBackgroundRole(QPalette::Window);
    m_scroll->viewport()->setBackgroundRole(QPalette::Window);
    m_scroll->viewport()->setAutoFillBackground(true);

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("sidebarContent"));
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(14, 14, 14, 14);
    stack->setSpacing(16);
    m_header = new SidebarHeader(content);
    stack->addWidget(m_header);
    m_account = new AccountPane(model, content);
    stack->addWidget(m_account);
    m_search = new SearchPane(model, content);
    stack->addWidget(m_search);
    stack->addStretch(1);
    m_scroll->setWidget(content);
    column->addWidget(m_scroll, 1);

    // The area keeps its own (hidden) bar's range up to date and scrolls it with the wheel and the focus;
    // the floating bar mirrors it.
    QScrollBar *inner = m_scroll->verticalScrollBar();
    m_scrollBar = new QScrollBar(Qt::Vertical, m_scroll);
    m_scrollBar->setObjectName(QStringLiteral("sidebarScrollBar"));
    connect(inner, &QScrollBar::rangeChanged, this, [this, inner](int minimum, int maximum) {
        m_scrollBar->setRange(minimum, maximum);
        m_scrollBar->setPageStep(inner->pageStep());
        m_scrollBar->setSingleStep(inner->singleStep());
        m_scrollBar->setVisible(maximum > minimum);
        placeScrollBar();
    });
    connect(inner, &QScrollBar::valueChanged, m_scrollBar, &QScrollBar::setValue);
    connect(m_scrollBar, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    m_scrollBar->setVisible(inner->maximum() > inner->minimum());
    m_scroll->installEventFilter(this);

    m_actions = new SearchActions(model, this);
    column->addWidget(m_actions);

    m_shadow = new SidebarShadow(this);
    m_actions->installEventFilter(this);
    placeShadow();
}

bool Sidebar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_actions && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
        placeShadow();
    if (watched == m_scroll && event->type() == QEvent::Resize)
        placeScrollBar();
    return QWidget::eventFilter(watched, event);
}

void Sidebar::placeScrollBar()
{
    const int extent = m_scrollBar->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, m_scrollBar);
    m_scrollBar->setGeometry(m_scroll->width() - extent, 0, extent, m_scroll->height());
    m_scrollBar->raise();
}

void Sidebar::placeShadow()
{
    constexpr int depth = 6;
    m_shadow->setGeometry(0, m_actions->y() - depth, width(), depth);
    m_shadow->raise();
}

QString chooseIpaFile(QWidget *parent)
{
    return QFileDialog::getOpenFileName(parent, QStringLiteral("Open local IPA"), QString(),
                                        QStringLiteral("iOS app packages (*.ipa);;All files (*)"));
}
