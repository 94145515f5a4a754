#include "SearchActions.h"

#include "ViewTexts.h"
#include "widgets/Controls.h"
#include "widgets/ProminentButton.h"
#include "widgets/Theme.h"
#include "widgets/Typography.h"

#include "model/AppModel.h"

#include <QFileDialog>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>

#include <cmath>

using Controls::clickIfEnabled;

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
    Theme::follow(m_open, [this] {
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

QString chooseIpaFile(QWidget *parent)
{
    return QFileDialog::getOpenFileName(parent, QStringLiteral("Open local IPA"), QString(),
                                        QStringLiteral("iOS app packages (*.ipa);;All files (*)"));
}
