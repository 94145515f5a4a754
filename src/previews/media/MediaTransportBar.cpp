/*
 * Wires a row of buttons, sliders and time labels to a media player and its audio output. User
 * input goes out as calls on these two, while the play and mute icons, the position and the times
 * follow their change signals, so a pause or mute made elsewhere shows as well. Both pointers are
 * used from the constructor on and must not be null. Full screen works differently: the button
 * only emits a signal, and the new state has to come back through setFullScreenActive.
 */
#include "previews/media/MediaTransportBar.h"

#include "widgets/Symbols.h"
#include "widgets/Theme.h"

#include <QAudioOutput>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaPlayer>
#include <QPainter>
#include <QSlider>
#include <QToolButton>

namespace {

constexpr int kVolumeWidth = 80;

QToolButton *iconButton(const QString &tooltip)
{
    auto *button = new QToolButton;
    button->setAutoRaise(true);
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setIconSize(QSize(16, 16));
    return button;
}

QLabel *timeLabel()
{
    auto *label =
        Theme::label(MediaTransportBar::timeText(0), Typography::Role::caption, Theme::Emphasis::secondary);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

} // namespace

MediaTransportBar::MediaTransportBar(QMediaPlayer *player, QAudioOutput *audio, QWidget *parent)
    : QWidget(parent), m_player(player), m_audio(audio), m_play(iconButton(tr("Play"))),
      m_elapsed(timeLabel()), m_position(new QSlider(Qt::Horizontal)), m_total(timeLabel()),
      m_mute(iconButton(tr("Mute"))), m_volume(new QSlider(Qt::Horizontal)),
      m_fullScreen(iconButton(tr("Full Screen")))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 10, 6);
    row->setSpacing(8);
    row->addWidget(m_play);
    row->addWidget(m_elapsed);
    row->addWidget(m_position, 1);
    row->addWidget(m_total);
    row->addWidget(m_mute);
    row->addWidget(m_volume);
    row->addWidget(m_fullScreen);
    m_volume->setRange(0, 100);
    m_volume->setFixedWidth(kVolumeWidth);
    m_volume->setToolTip(tr("Volume"));
    // Set before valueChanged is connected below, so taking over the current volume (0.5 becomes
    // 50) does not write a rounded value back to the output.
    m_volume->setValue(qRound(m_audio->volume() * 100));
    m_position->setRange(0, 0);
    m_position->setToolTip(tr("Position"));
    // Stays disabled until the player reports that its media can be sought.
    m_position->setEnabled(false);
    m_fullScreen->hide();
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    connect(m_play, &QToolButton::clicked, this, [this] {
        if (m_player->playbackState() == QMediaPlayer::PlayingState)
            m_player->pause();
        else
            m_player->play();
    });
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, &MediaTransportBar::refreshIcons);
    connect(m_player, &QMediaPlayer::positionChanged, this, &MediaTransportBar::showPosition);
    connect(m_player, &QMediaPlayer::durationChanged, this, &MediaTransportBar::showDuration);
    connect(m_player, &QMediaPlayer::seekableChanged, m_position, &QSlider::setEnabled);
    // While the knob is held the player's position does not move it; letting go seeks.
    connect(m_position, &QSlider::sliderReleased, this,
            [this] { m_player->setPosition(m_position->value()); });
    // Clicks in the groove, keys and the wheel seek at once. The signal comes before the slider's
    // value is updated, so the target is read from sliderPosition(). Drags arrive as SliderMove
    // and are left to the release handler.
    connect(m_position, &QSlider::actionTriggered, this, [this](int action) {
        if (action != QAbstractSlider::SliderMove)
            m_player->setPosition(m_position->sliderPosition());
    });
    // During a drag the elapsed label previews the time under the knob, since showPosition leaves
    // both alone until release.
    connect(m_position, &QSlider::sliderMoved, this,
            [this](int value) { m_elapsed->setText(timeText(value, m_tenths)); });
    connect(m_volume, &QSlider::valueChanged, this, [this](int value) { m_audio->setVolume(value / 100.0); });
    connect(m_mute, &QToolButton::clicked, this, [this] { m_audio->setMuted(!m_audio->isMuted()); });
    connect(m_audio, &QAudioOutput::mutedChanged, this, &MediaTransportBar::refreshIcons);
    connect(m_fullScreen, &QToolButton::clicked, this, &MediaTransportBar::fullScreenToggled);
    Theme::follow(this, [this] { refreshIcons(); });
}

QString MediaTransportBar::timeText(qint64 milliseconds, bool tenths)
{
    const qint64 shown = std::max<qint64>(0, milliseconds);
    // Adding 50 before the division rounds to the nearest tenth: 250 ms gives 300 / 100 = 3, shown
    // as 0:00.3.
    const qint64 tenthsOfSeconds = (shown + 50) / 100;
    // With tenths the seconds come from the rounded count, so a carry reaches them: 960 ms is 10
    // tenths and reads 0:01.0. Without tenths the time is cut off, and 1999 ms reads 0:01.
    const qint64 seconds = tenths ? tenthsOfSeconds / 10 : shown / 1000;
    const qint64 hours = seconds / 3600;
    const qint64 minutes = (seconds / 60) % 60;
    QString rest = QStringLiteral("%1").arg(seconds % 60, 2, 10, QLatin1Char('0'));
    if (tenths)
        rest += QLatin1Char('.') + QString::number(tenthsOfSeconds % 10);
    // Minutes are padded only behind an hour: 3725000 ms gives 1:02:05, while 125000 ms gives
    // 2:05.
    if (hours > 0)
        return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(rest);
    return QStringLiteral("%1:%2").arg(minutes).arg(rest);
}

void MediaTransportBar::setFullScreenShown(bool shown)
{
    m_fullScreen->setVisible(shown);
}

void MediaTransportBar::setFullScreenActive(bool active)
{
    m_fullScreenActive = active;
    refreshIcons();
}

void MediaTransportBar::showPosition(qint64 position)
{
    if (!m_position->isSliderDown()) {
        // An update from the player must not be announced as a change of the slider.
        const QSignalBlocker quiet(m_position);
        m_position->setValue(int(std::min<qint64>(position, INT_MAX)));
        m_elapsed->setText(timeText(position, m_tenths));
    }
}

void MediaTransportBar::showDuration(qint64 duration)
{
    // Sliders count in int, so milliseconds are capped at INT_MAX, nearly 25 days; showPosition
    // caps the same way.
    m_position->setRange(0, int(std::min<qint64>(duration, INT_MAX)));
    // Decided before either label is written, so both use one format. An unknown duration of 0
    // keeps whole seconds.
    m_tenths = duration > 0 && duration < tenthsBelow;
    m_total->setText(timeText(duration, m_tenths));
    m_elapsed->setText(timeText(m_player->position(), m_tenths));
    // Room for the longest time of this duration, so that the slider stays still while the time runs.
    QString widest = m_total->text();
    for (QChar &c : widest)
        if (c.isDigit())
            c = QLatin1Char('8');
    // Each digit counts as an 8, so 12:34 is measured as 88:88.
    const int width = m_total->fontMetrics().horizontalAdvance(widest);
    m_total->setMinimumWidth(width);
    m_elapsed->setMinimumWidth(width);
}

void MediaTransportBar::refreshIcons()
{
    // The tint is taken from the palette on each call, which is why a theme change also has to run
    // this.
    const QColor color = Theme::text(palette(), Theme::Emphasis::primary);
    const bool playing = m_player->playbackState() == QMediaPlayer::PlayingState;
    m_play->setIcon(
        Symbols::tinted(playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill"), color));
    m_play->setToolTip(playing ? tr("Pause") : tr("Play"));
    m_play->setAccessibleName(m_play->toolTip());
    const bool muted = m_audio->isMuted();
    m_mute->setIcon(Symbols::tinted(
        muted ? QStringLiteral("speaker.slash.fill") : QStringLiteral("speaker.wave.2.fill"), color));
    m_mute->setToolTip(muted ? tr("Unmute") : tr("Mute"));
    m_fullScreen->setIcon(Symbols::tinted(m_fullScreenActive
                                              ? QStringLiteral("arrow.down.right.and.arrow.up.left")
                                              : QStringLiteral("arrow.up.left.and.arrow.down.right"),
                                          color));
    m_fullScreen->setToolTip(m_fullScreenActive ? tr("Exit Full Screen") : tr("Full Screen"));
}
