/*
 * Finds sample files and handles small files and images for tests. Failures come back as an empty
 * value or false, so the caller decides whether to skip or fail.
 */
#include "TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>

namespace TestSupport {

QString fixturesDir()
{
    const QString env = qEnvironmentVariable("ZENTROPE_FIXTURES_DIR");
    // A non-empty variable replaces the compiled-in folder entirely: if it names no directory,
    // there is no fallback.
    const QString dir = env.isEmpty() ? QStringLiteral(ZENTROPE_FIXTURES_DIR) : env;
    return QFileInfo(dir).isDir() ? QFileInfo(dir).absoluteFilePath() : QString();
}

QString fixturePath(const QString &relative)
{
    const QString dir = fixturesDir();
    // Without this check the path would become "/" + relative and be looked up from the file
    // system's root.
    if (dir.isEmpty())
        return {};
    const QString path = dir + QLatin1Char('/') + relative;
    return QFileInfo::exists(path) ? path : QString();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// An unreadable file and an empty one both give an empty array.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray png(int side, const QColor &color)
{
    QImage image(side, side, QImage::Format_RGBA8888);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

} // namespace TestSupport
