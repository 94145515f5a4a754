/*
 * Computes a chime once, in the constructor, and plays the kept samples through a new audio sink
 * on each call of play. A sink owns the buffer it reads from and is deleted, buffer included, when
 * playback runs dry or stops, so calls may overlap. Without an output device, or with one that
 * does not take the format, play only emits its signal.
 */
#include "NotificationSound.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QMediaDevices>

#include <cmath>
#include <numbers>

namespace {

constexpr int sampleRate = 44100;

// Two soft sine notes (E6 then B6), each with a quick attack and an exponential decay, as 16-bit mono.
QByteArray chimeSamples()
{
    struct Note {
        double frequency;
        double start;
        double length;
    };
    constexpr Note notes[] = {{1318.5, 0.0, 0.35}, {1975.5, 0.09, 0.45}};
    constexpr double total = 0.55;
    const int count = static_cast<int>(total * sampleRate);
    QByteArray bytes(count * 2, Qt::Uninitialized);
    auto *out = reinterpret_cast<qint16 *>(bytes.data());
    for (int i = 0; i < count; ++i) {
        const double t = double(i) / sampleRate;
        double value = 0;
        for (const Note &note : notes) {
            const double local = t - note.start;
            // Both notes sound between 0.09 s and 0.35 s; the second ends at 0.54 s, within the
            // 0.55 s total.
            if (local < 0 || local > note.length)
                continue;
            // Rises from 0 to 1 over the first 5 ms, as a sudden start would be heard as a click.
            const double attack = std::min(1.0, local / 0.005);
            const double decay = std::exp(-local * 9.0);
            value += 0.22 * attack * decay * std::sin(2 * std::numbers::pi * note.frequency * local);
        }
        out[i] = static_cast<qint16>(std::clamp(value, -1.0, 1.0) * 32767);
    }
    return bytes;
}

} // namespace

NotificationSound::NotificationSound(QObject *parent) : QObject(parent), m_samples(chimeSamples()) {}

void NotificationSound::play()
{
    emit played();
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull())
        return;
    QAudioFormat format;
    format.setSampleRate(sampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    if (!device.isFormatSupported(format))
        return;

    auto *sink = new QAudioSink(device, format, this);
    auto *buffer = new QBuffer(sink);
    buffer->setData(m_samples);
    buffer->open(QIODevice::ReadOnly);
    QObject::connect(sink, &QAudioSink::stateChanged, sink, [sink](QAudio::State state) {
        if (state == QAudio::IdleState || state == QAudio::StoppedState) {
            // Idle means the buffer has been read to its end. Deletion is deferred because the
            // sink is still emitting this signal.
            sink->stop();
            sink->deleteLater();
        }
    });
    sink->start(buffer);
}
