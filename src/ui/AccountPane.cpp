#include "AccountPane.h"

#include "ViewTexts.h"
#include "widgets/Controls.h"
#include "widgets/ElidedLabel.h"
#include "widgets/IconField.h"
#include "widgets/ProminentButton.h"
#include "widgets/SymbolView.h"
#include "widgets/Typography.h"

#include "model/AppModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

using Controls::accent;
using Controls::clickIfEnabled;

// The account's initials on a circle of the accent colour.
class InitialsBadge : public QLabel {
public:
    explicit InitialsBadge(QWidget *parent = nullptr) : QLabel(parent)
    {
        setFixedSize(40, 40);
        setAlignment(Qt::AlignCenter);
        setTextFormat(Qt::PlainText);
        setFont(Typography::font(Typography::Role::subheadline, QFont::DemiBold));
        Theme::setTextColor(this, Qt::white);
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
