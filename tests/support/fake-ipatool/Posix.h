#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Thin wrappers over the system calls the stand-in uses directly: it needs exact control over when and how
// bytes reach its pipes and files, and errno texts worded the way the real tool's runtime words them.
namespace Posix {

// Writes everything, retrying after signals; false when the descriptor refuses (closed pipe, full disk).
bool writeAll(int fd, QByteArrayView bytes);
void sleepMs(qint64 ms);
[[noreturn]] void sleepForever();
// strerror() with a lower-case first letter: "no such file or directory", as the real tool prints it.
QString errorText(int error);
// "fake-ipatool: <text>" on standard error, for mistakes in the test set-up (never for the tool's output).
void diagnostic(const QString &text);
QByteArray encodePath(const QString &path);
bool exists(const QString &path);
bool isDirectory(const QString &path);
// Creates `path` and its missing parents with `mode`; 0 or the errno of the step that failed.
int makePath(const QString &path, unsigned mode);

} // namespace Posix
