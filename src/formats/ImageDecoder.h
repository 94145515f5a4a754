#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QString>

// The one way the program turns image bytes into a QImage: iOS-crushed PNGs through CrushedPng,
// everything else through Qt's image readers with an allocation limit. Failure gives a null QImage.
namespace ImageDecoder {

// Largest width or height accepted from any format.
constexpr int maxDimension = 16384;
// Largest decoded image accepted, in bytes of 32-bit pixels (a 8192 x 8192 image, a 16384 x 4096 one).
constexpr qint64 maxDecodedBytes = qint64(256) << 20;
// Whether an image of this size stays within both limits.
bool fitsBudget(qint64 width, qint64 height);
// Largest file readFile() reads.
constexpr qint64 maxFileBytes = 256 * 1024 * 1024;

// Whether every picture a container declares (the members of an ICO, CUR or ICNS file, a PNG's or BMP's
// header) stays within the budget: Qt's container readers decode their members with readers of their
// own, which the allocation limit set here does not reach. Other content passes.
bool declaredSizesFit(QByteArrayView bytes);

// The format Qt's readers see in the bytes ("png", "gif", "svg", …), else `formatHint` in lower case.
QByteArray formatOf(QByteArrayView bytes, const QByteArray &formatHint = {});

// The content decides the format; `formatHint` (e.g. "tga", "png") only serves when it cannot. An SVG
// document that names a file (SvgSafety) is refused: Qt's reader would open whatever it names.
QImage decode(QByteArrayView bytes, const QByteArray &formatHint = {});

// Reads a regular file (never a device, pipe or socket) and decodes it; the suffix serves as the hint.
QImage readFile(const QString &path);

} // namespace ImageDecoder
