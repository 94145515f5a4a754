#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <cstdint>
#include <optional>

// Core Audio Format files, the sound container iOS apps ship most. The desktop's media framework has no
// demuxer for it, so the audio is moved into a container it does read: linear PCM, µ-law and A-law into
// WAV (Apple's IMA4 decoded to 16-bit PCM on the way), AAC and Apple Lossless into an MP4 audio file,
// MP3 as its bare stream. The input is hostile: every chunk and packet is checked against the end and
// every count is capped; anything malformed or unsupported gives nothing.
namespace CafAudio {

// The `desc` chunk.
struct Description {
    double sampleRate = 0;
    std::uint32_t formatId = 0; // a four-character code such as 'lpcm', 'aac ', 'alac'
    std::uint32_t formatFlags = 0;
    std::uint32_t bytesPerPacket = 0;  // 0: packets vary in size (see the packet table)
    std::uint32_t framesPerPacket = 0; // 0: packets vary in length (see the packet table)
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 0;
};

struct Packet {
    std::uint32_t bytes = 0;
    std::uint32_t frames = 0;
};

// A parsed file; the views point into the bytes given to parse().
struct File {
    Description description;
    QByteArrayView audio;  // the `data` chunk after its edit count
    QByteArrayView cookie; // the `kuki` chunk (codec configuration), empty when absent
    // The `pakt` chunk's packets, each with its size and length filled in from the description where
    // the table leaves them out; empty for constant-size formats without a table.
    QList<Packet> packets;
    std::int64_t validFrames = -1; // from the packet table; -1 when it does not say
};

// Largest file converted.
constexpr qsizetype maxBytes = 256 * 1024 * 1024;
// Largest converted stream, in bytes of audio: a longer recording plays its beginning.
constexpr qsizetype maxOutputBytes = 64 * 1024 * 1024;
// Packets of the packet table read at the most (over a day of AAC); the rest of a longer recording is not
// played, as with the output's cap.
constexpr qsizetype maxPackets = qsizetype(1) << 22;

// True for the "caff" signature of version 1.
bool isCaf(QByteArrayView bytes);
std::optional<File> parse(QByteArrayView bytes);

struct Playable {
    QByteArray bytes;
    QByteArray mimeType; // "audio/x-wav", "audio/mp4" or "audio/mpeg"
};
// The audio of a CAF file in a container the media framework plays; nothing when the file is malformed
// or its codec has no such container.
std::optional<Playable> toPlayable(QByteArrayView bytes);

} // namespace CafAudio
