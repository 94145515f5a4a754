#include "StatusLogBar.h"

#include "ViewTexts.h"
#include "widgets/ClampedLabel.h"
#include "widgets/Theme.h"
#include "widgets/Typography.h"

#include "model/AppModel.h"
#include "model/AppPaths.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QString ipasFolder()
{
    return AppPaths::child(QStringLiteral("ipas"));
}

// The log's text: padded inside its scrolling area, on the bar's own background, in the palette's text
// colour (so a switch between a light and a dark palette reaches it as it reaches every other view).
class LogView : public QPlainTextEdit {
public:
    explicit LogView(QWidget *parent) : QPlainTextEdit(parent)
    {
        // The 8 above and 8 below the text are the 16 that refresh() adds to the log's height;
        // change them together.
        setViewportMargins(16, 8, 16, 8);
        QPalette clear;
        // Only Base is set, so the text colour still comes from the inherited palette.
        clear.setColor(QPalette::Base, Qt::transparent);
        setPalette(clear);
        viewport()->setAutoFillBackground(false);
    }
};

bool askWithMessageBox(QWidget *parent, const QString &title, const QString &message)
{
    QMessageBox box(QMessageBox::Warning, title, message, QMessageBox::NoButton, parent);
    QPushButton *clear = box.addButton(QStringLiteral("Clear"), QMessageBox::DestructiveRole);
    Theme::setDestructive(clear);
    box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.exec();
    return box.clickedButton() == clear;
}

} // namespace

StatusLogBar::StatusLogBar(AppModel *model, QWidget *parent) : QWidget(parent), m_model(model)
{
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);
    m_ask = [this](const QString &title, const QString &message) {
        return askWithMessageBox(this, title, message);
    };

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(Theme::divider(this));

    m_log = new LogView(this);
    m_log->setReadOnly(true);
    m_log->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_log->setFrameShape(QFrame::NoFrame);
    m_log->setFont(Typography::monospace(Typography::Role::callout));
    m_log->setCursorWidth(0);
    m_log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_log->setAccessibleName(QStringLiteral("Log"));
    column->addWidget(m_log);
    m_logDivider = Theme::divider(this);
    column->addWidget(m_logDivider);

    auto *row = new QHBoxLayout;
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(12);
    m_busy = new QProgressBar(this);
    m_busy->setRange(0, 0); // indeterminate
    m_busy->setTextVisible(false);
    m_busy->setFixedSize(48, 8);
    m_busy->setAccessibleName(QStringLiteral("Working"));
    row->addWidget(m_busy);

    m_status = new ClampedLabel(2, this);
    m_status->setFont(Typography::font(Typography::Role::body));
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Any width the row leaves it, and as tall as its lines at that width.
    QSizePolicy statusPolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    statusPolicy.setHeightForWidth(true);
    m_status->setSizePolicy(statusPolicy);
    row->addWidget(m_status, 1);

    m_cache = new QLabel(this);
    m_cache->setFont(Typography::font(Typography::Role::callout));
    m_cache->setForegroundRole(QPalette::PlaceholderText);
    row->addWidget(m_cache);

    m_clear = new QPushButton(QStringLiteral("Clear cache"), this);
    Theme::setDestructive(m_clear);
    connect(m_clear, &QPushButton::clicked, this, &StatusLogBar::confirmClear);
    row->addWidget(m_clear);

    m_toggle = new QPushButton(this);
    connect(m_toggle, &QPushButton::clicked, this, [this] {
        m_showLog = !m_showLog;
        refresh();
    });
    row->addWidget(m_toggle);
    column->addLayout(row);

    for (auto signal : {&AppModel::busyChanged, &AppModel::statusChanged, &AppModel::logLinesChanged,
                        &AppModel::cacheBytesChanged, &AppModel::cacheFileCountChanged})
        connect(m_model, signal, this, &StatusLogBar::refresh);
    refresh();
}

// The function must be callable, as confirmClear() calls it without a check.
void StatusLogBar::setConfirmation(std::function<bool(const QString &, const QString &)> ask)
{
    m_ask = std::move(ask);
}

void StatusLogBar::confirmClear()
{
    const QString message = QStringLiteral("Removes cached IPAs from ") + ipasFolder() +
                            QStringLiteral(". Analysis history is kept.");
    if (m_ask(QStringLiteral("Clear downloaded IPAs?"), message))
        m_model->clearCache();
}

void StatusLogBar::refresh()
{
    const QStringList lines = m_model->logLines();
    // An empty log stays hidden although m_showLog is true, so it appears by itself with the first
    // line.
    const bool logShown = m_showLog && !lines.isEmpty();
    const QString text = lines.join(QLatin1Char('\n'));
    // Signals about the busy state or the cache arrive here too; setting the same text again would
    // needlessly drop the reader's selection.
    if (m_log->toPlainText() != text) {
        // New lines never move the view: the reader keeps the place they are reading.
        QScrollBar *bar = m_log->verticalScrollBar();
        // setPlainText() puts the view back at the top, so the position is saved first. If the new
        // text is shorter, setValue() limits it to the new range.
        const int position = bar->value();
        m_log->setPlainText(text);
        bar->setValue(position);
    }
    // As tall as its lines, up to 160: the plain-text layout measures the document in lines.
    const int lineCount = std::max(1, int(m_log->document()->size().height()));
    // With a line spacing of 17 and a document margin of 4, three lines need 51 + 8 + 16 + 2 = 77
    // pixels. Ten lines would need 196, so the height stays at 160 and the log scrolls.
    const int natural = lineCount * QFontMetrics(m_log->font()).lineSpacing() +
                        int(2 * m_log->document()->documentMargin()) + 16 + 2;
    m_log->setFixedHeight(std::min(160, natural));
    m_log->setVisible(logShown);
    m_logDivider->setVisible(logShown);

    m_busy->setVisible(m_model->busy());
    m_status->setFullText(m_model->status());
    m_cache->setText(ViewTexts::cacheLabel(m_model->cacheBytes(), m_model->cacheFileCount()));
    m_cache->setToolTip(ipasFolder());
    // Clearing is possible only while the model is idle and at least one file is cached.
    m_clear->setEnabled(!m_model->busy() && m_model->cacheFileCount() != 0);
    m_toggle->setText(m_showLog ? QStringLiteral("Hide log") : QStringLiteral("Log"));
    m_toggle->setEnabled(!lines.isEmpty());
}
