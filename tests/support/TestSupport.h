#pragma once

#include <QByteArray>
#include <QColor>
#include <QString>
#include <QtTest/QtTest>

namespace TestSupport {

// The shared folder of real-world sample files, or an empty string when it is not beside the project.
QString fixturesDir();
// Absolute path of a sample file, or an empty string when it is missing.
QString fixturePath(const QString &relative);

bool writeFile(const QString &path, const QByteArray &bytes);
QByteArray readFile(const QString &path);
// The bytes of a PNG image of `side` × `side` pixels in one colour.
QByteArray png(int side, const QColor &color = Qt::red);

} // namespace TestSupport

// Binds `var` to the sample file, or skips the test with a clear message when the samples are absent.
#define ZT_REQUIRE_FIXTURE(var, relative)                                                                    \
    const QString var = TestSupport::fixturePath(relative);                                                  \
    if (var.isEmpty())                                                                                       \
    QSKIP(qPrintable(QStringLiteral("sample file %1 not found beside the project; skipped").arg(relative)))
