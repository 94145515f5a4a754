#pragma once

#include "browser/FileNode.h"
#include "platform/StopToken.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

// An image file decoded for its preview: one frame for a still image, every frame with its delay for
// an animation, and what the information strip reports. Decoding blocks (a large photograph takes a
// while): run it off the UI thread.
struct DecodedImage {
    // Longest side of a still image as kept for display; larger images are scaled down once here
    // instead of on every paint. The information text keeps the size of the file's own pixels.
    static constexpr int maxDisplaySide = 4096;
    // Memory all frames of an animation may take; frames past it are not decoded.
    static constexpr qint64 maxAnimationBytes = 256LL * 1024 * 1024;
    // Memory all decodes under way may hold at once: previews opened in quick succession take turns.
    static constexpr qint64 maxConcurrentBytes = 512LL * 1024 * 1024;
    // Shortest frame delay honoured; shorter ones (often 0) play at the 100 ms that browsers use.
    static constexpr int minFrameDelayMs = 20;

    QList<QImage> frames;
    QList<int> delaysMs;   // per frame, for an animation
    int loopCount = 0;     // extra rounds after the first; -1 forever
    QSize pixelSize;       // of the widest representation; empty for a vector image
    QSize pointSize;       // the size the image is shown at, fraction dropped
    bool isVector = false; // SVG: no pixels of its own

    bool isNull() const { return frames.isEmpty(); }
    bool isAnimated() const { return frames.size() > 1; }
    // "W × H px" for a bitmap, "W × H pt" for a vector image; empty without an image.
    QString info() const;

    // Decodes the bytes of an image file (the content decides the format; `formatHint`, a suffix, serves
    // formats without a signature). A null result when nothing decodes, the image exceeds the limits or
    // the stop is requested (looked at before each picture is decoded and between frames).
    static DecodedImage decode(QByteArrayView bytes, const QByteArray &formatHint = {},
                               const StopToken &stop = {});
    // Reads the package file safely (a regular file beneath its browse folder) and decodes it.
    static DecodedImage read(const PackageFile &file, const StopToken &stop = {});
};
