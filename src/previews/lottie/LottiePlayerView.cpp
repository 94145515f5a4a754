/*
 * Builds the player's page, with the canvas above a control bar, plus a failure page that replaces
 * it when loading fails. Controls call into the shared playback object and are redrawn from its
 * signals, so the buttons, slider and counter follow one state. A timer that runs while the view
 * is shown first updates the playback position and then refreshes the canvas. The summary for the
 * information strip is read separately on a worker thread. The factory at the end decides which
 * files get this view directly.
 */
#include "previews/lottie/LottiePlayerView.h"

#include "platform/PreviewThreads.h"
#include "previews/PreviewRegistry.h"
#include "previews/lottie/LottieCanvas.h"
#include "previews/lottie/LottiePlayback.h"
#include "previews/structured/StructuredPreview.h"
#include "widgets/Checkerboard.h"
#include "widgets/PreviewToolbar.h"
#include "widgets/Symbols.h"
#include "widgets/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSlider>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace {

QToolButton *iconButton(const QString &symbol, const QString &tip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIconSize(QSize(16, 16));
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    // The symbol lives in a property and is looked up at each tinting, because showPlaying swaps
    // it later; a captured name would bring the old icon back.
    button->setProperty("symbol", symbol);
    Theme::follow(button, [button] {
        button->setIcon(Symbols::tinted(button->property("symbol").toString(),
                                        button->palette().color(QPalette::ButtonText)));
    });
    return button;
}

// A tool button that is a switch: while on it sits on an accent-filled rounded square with its symbol in
// the highlighted-text colour, so on and off read apart at a glance; off it is a plain symbol.
class SwitchButton : public QToolButton {
public:
    SwitchButton(const QString &symbol, const QString &tip, QWidget *parent) : QToolButton(parent)
    {
        setCheckable(true);
        setAutoRaise(true);
        setIconSize(QSize(16, 16));
        setToolTip(tip);
        setAccessibleName(tip);
        setCursor(Qt::PointingHandCursor);
        Theme::follow(this, [this, symbol] {
            // Both tints are prepared here, so painting merely picks one by the checked state.
            m_off = Symbols::tinted(symbol, palette().color(QPalette::ButtonText));
            m_on = Symbols::tinted(symbol, palette().color(QPalette::HighlightedText));
            setIcon(m_off);
            update();
        });
    }

    // Leaves 5 pixels beside and 3 above and below the 16-pixel symbol.
    QSize sizeHint() const override { return QSize(26, 22); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half a pixel is taken off each side, so 26×22 becomes 25×21 and the antialiased edge
        // stays inside the widget.
        const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const bool on = isChecked();
        if (on) {
            QColor fill = Theme::accent(palette());
            if (isDown())
                fill = fill.darker(115);
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            // Hover and press shading belong to the off state; when on, a press darkens the accent
            // fill instead.
            painter.drawRoundedRect(area, 5, 5);
        } else if (isDown() || underMouse()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Theme::primary(palette(), isDown() ? 0.16 : 0.08));
            painter.drawRoundedRect(area, 5, 5);
        }
        if (hasFocus()) {
            painter.setPen(QPen(Theme::withAlpha(Theme::accent(palette()), 0.6), 1.5));
            painter.setBrush(Qt::NoBrush);
            // The ring moves in by one pixel, more than half its 1.5-pixel stroke, so it is not
            // cut off at the border. Its radius shrinks by the same pixel to stay parallel to the
            // fill.
            painter.drawRoundedRect(area.adjusted(1, 1, -1, -1), 4, 4);
        }
        const QIcon &icon = on ? m_on : m_off;
        const QSize side = iconSize();
        icon.paint(&painter,
                   QRect(QPoint((width() - side.width()) / 2, (height() - side.height()) / 2), side),
                   Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    }

private:
    QIcon m_off;
    QIcon m_on;
};

} // namespace

// The playback object is created in the initialiser list because the canvas and the controls below
// are both wired to it. Child widgets and helper objects get a parent, so Qt deletes them along
// with the view.
LottiePlayerView::LottiePlayerView(const PackageFile &file, bool showsInfo, QWidget *parent)
    : QWidget(parent), m_playback(new LottiePlayback(this)), m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("lottiePlayer"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (showsInfo) {
        // A dotLottie archive is no JSON document, so its strip keeps this text.
        m_toolbar = new PreviewToolbar(QStringLiteral("dotLottie"), this);
        column->addWidget(m_toolbar);
    }

    m_body = new QStackedWidget(this);
    column->addWidget(m_body, 1);

    auto *player = new QWidget(m_body);
    auto *playerColumn = new QVBoxLayout(player);
    playerColumn->setContentsMargins(0, 0, 0, 0);
    playerColumn->setSpacing(0);
    auto *backdrop = new Checkerboard(player);
    auto *inset = new QVBoxLayout(backdrop);
    inset->setContentsMargins(16, 16, 16, 16);
    // Creating the canvas already starts loading the file; the margins around it leave a border of
    // checkerboard visible.
    m_canvas = new LottieCanvas(file, m_playback, backdrop);
    inset->addWidget(m_canvas);
    playerColumn->addWidget(backdrop, 1);
    playerColumn->addWidget(Theme::divider(player));

    auto *bar = new RoundedSurface(
        0, [](const QPalette &palette) { return Theme::material(palette, Theme::Material::bar); }, {},
        player);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(12);
    m_play = iconButton(QStringLiteral("pause.fill"), QStringLiteral("Pause"), bar);
    m_play->setObjectName(QStringLiteral("playPause"));
    row->addWidget(m_play);
    m_slider = new QSlider(Qt::Horizontal, bar);
    m_slider->setObjectName(QStringLiteral("position"));
    // The slider holds whole numbers, so a progress from 0 to 1 is spread over sliderSteps; half
    // of them stands for 0.5.
    m_slider->setRange(0, sliderSteps);
    m_slider->setAccessibleName(QStringLiteral("Position"));
    row->addWidget(m_slider, 1);
    m_counter = Theme::label(QString(), Typography::Role::caption, Theme::Emphasis::secondary, bar);
    m_counter->setObjectName(QStringLiteral("frameCounter"));
    // A fixed minimum keeps the slider from changing width as the counter gains digits.
    m_counter->setMinimumWidth(70);
    m_counter->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(m_counter);
    m_loop = new SwitchButton(QStringLiteral("repeat"), QStringLiteral("Loop"), bar);
    m_loop->setObjectName(QStringLiteral("loop"));
    // Set before `toggled` is connected, so the initial state does not call back into setLoop.
    m_loop->setChecked(m_playback->loop());
    row->addWidget(m_loop);
    playerColumn->addWidget(bar);
    // Added first and so at index 0, which the failure handler relies on to return to the player.
    m_body->addWidget(player);

    m_failure = new EmptyStateView(QStringLiteral("play.slash"), QStringLiteral("Can't play animation"),
                                   QString(), m_body);
    m_body->addWidget(m_failure);

    connect(m_play, &QToolButton::clicked, m_playback, &LottiePlayback::togglePlay);
    connect(m_loop, &QToolButton::toggled, m_playback, &LottiePlayback::setLoop);
    // Only the user's own moves scrub; positions the timer shows do not.
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        if (!m_showingProgress)
            m_playback->scrub(double(value) / sliderSteps);
    });
    connect(m_playback, &LottiePlayback::playingChanged, this, &LottiePlayerView::showPlaying);
    // The round trip ends here: setting a button to the state it already has emits no `toggled`.
    connect(m_playback, &LottiePlayback::loopChanged, m_loop, &QToolButton::setChecked);
    connect(m_playback, &LottiePlayback::progressChanged, this, &LottiePlayerView::showProgress);
    // The counter needs the length as well as the position, so it is redrawn when the length
    // becomes known even if nothing has moved.
    connect(m_playback, &LottiePlayback::totalFramesChanged, this,
            [this] { showProgress(m_playback->progress()); });
    connect(m_playback, &LottiePlayback::failedChanged, this, [this](bool failed) {
        // The cast gives both branches the common type that the conditional operator needs.
        m_body->setCurrentWidget(failed ? static_cast<QWidget *>(m_failure) : m_body->widget(0));
    });
    // Signals report changes only, so the starting state has to be shown once by hand.
    showPlaying(m_playback->playing());

    // The double nearest to 1/30 s is what the frame clock aims at; the timer's whole milliseconds come
    // within a third of one.
    m_timer->setTimerType(Qt::PreciseTimer);
    m_timer->setInterval(33);
    connect(m_timer, &QTimer::timeout, this, &LottiePlayerView::tick);

    // Connected before the future is set, so that a quickly finished read is not missed.
    connect(&m_metaLoading, &QFutureWatcher<std::optional<LottieMeta>>::finished, this, [this] {
        m_meta = m_metaLoading.result();
        // Without a summary the strip keeps its initial text; metaLoaded is emitted either way, so
        // listeners must check for an absent result.
        if (m_toolbar && m_meta)
            m_toolbar->setInfo(m_meta->summary());
        emit metaLoaded();
    });
    // The task captures its own copy of the file and not the view, so the worker thread touches no
    // widget.
    m_metaLoading.setFuture(
        PreviewThreads::run([file] { return LottieMeta::read(file); }));
}

bool LottiePlayerView::showsFailure() const
{
    // The visible page is itself the record of failure, so no second flag can drift from it.
    return m_body->currentWidget() == m_failure;
}

void LottiePlayerView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Ticking is tied to visibility, so a hidden view does no periodic work.
    m_timer->start();
}

void LottiePlayerView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer->stop();
}

void LottiePlayerView::tick()
{
    // The position is read before time moves on, so the tick that ends a once-only run still shows
    // its last position (1), and play then starts over from the beginning.
    m_playback->tick();
    // Follows the playback update, so that one tick handles the controls and the picture in a
    // fixed order.
    m_canvas->refresh();
}

void LottiePlayerView::showPlaying(bool playing)
{
    const QString symbol = playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill");
    const QString tip = playing ? QStringLiteral("Pause") : QStringLiteral("Play");
    // Updated along with the icon, so a later change of theme tints the symbol now in use.
    m_play->setProperty("symbol", symbol);
    m_play->setIcon(Symbols::tinted(symbol, m_play->palette().color(QPalette::ButtonText)));
    m_play->setToolTip(tip);
    m_play->setAccessibleName(tip);
}

void LottiePlayerView::showProgress(double progress)
{
    // setValue emits valueChanged before it returns. Without this flag that would count as a
    // user's move, and the first visible step of playback would scrub and so pause the animation.
    m_showingProgress = true;
    m_slider->setValue(int(std::lround(std::clamp(progress, 0.0, 1.0) * sliderSteps)));
    m_showingProgress = false;
    // The counter takes the exact progress, not the slider's rounded step, so long animations
    // still show the right frame.
    m_counter->setText(LottiePlayback::frameCounterText(m_playback->totalFrames(), progress));
}

// Picks the view by file extension: "lottie" opens the player directly, and anything else sent
// here is shown as structured JSON. The returned widget belongs to `parent`; with a null parent
// the caller must delete it.
QWidget *LottiePlayerView::create(const PreviewRequest &request, QWidget *parent)
{
    // A dotLottie archive is no JSON: it goes straight to the player with its information strip.
    const PackageFile file = request.node->file();
    if (file.extension() == QLatin1String("lottie"))
        return new LottiePlayerView(file, true, parent);
    return new StructuredPreview(file, StructuredPreview::Format::json, true, parent);
}
