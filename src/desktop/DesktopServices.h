#pragma once

#include <QByteArrayView>
#include <QIcon>
#include <QString>

#include <optional>

// What the desktop offers a file: its icon by type, showing it in the file manager, opening it with the
// default application, and the clipboard. None of these opens the file itself: the caller reads the first
// bytes safely and passes them in.
namespace DesktopServices {

// Makes the freedesktop icon folders searchable (without a desktop platform theme Qt searches only its
// own resources) and, when no icon theme is set, uses `fallbackTheme`. Runs once; the icon functions
// below call it themselves. UI thread.
void prepareIconTheme(const QString &fallbackTheme = QStringLiteral("Adwaita"));

// The MIME type judged from the name and the first bytes only (the path is never opened or looked at).
// Safe on any thread.
QString mimeTypeName(const QString &fileName, QByteArrayView firstBytes);
// The theme icon of a MIME type, falling back to its generic icon and then to a plain file icon. Cached
// per type. UI thread (the icon theme lookup is not thread-safe).
QIcon iconForMimeType(const QString &mimeTypeName);
QIcon folderIcon();
// The icon a file shows until its type is known.
QIcon genericFileIcon();

// The theme icon for a file's type, judged from its name and its first bytes (never from the path: the
// caller reads the bytes safely); a folder icon for a directory. Cached per MIME type. UI thread.
QIcon iconFor(const QString &fileName, QByteArrayView firstBytes, bool isDirectory);
// Shows the item in the file manager (org.freedesktop.FileManager1.ShowItems), or opens its folder when
// no file manager answers in time. UI thread.
void showInFileManager(const QString &absolutePath);
// Why the desktop must not be handed this file (it could run it: a desktop entry, a script, an executable
// or shared library, an installer, a file its package marks executable, a link, anything but a regular
// file); nothing when it may. `firstBytes` are the file's first bytes, read safely; `storedExecutable`
// is what the package's archive says of its mode (the mode on disk is the unpacker's, never the
// package's). The path itself is only looked at with lstat, never opened. Safe on any thread.
std::optional<QString> whyNotOpen(const QString &absolutePath, QByteArrayView firstBytes,
                                  bool storedExecutable);
// The same judgement of a regular file by its name, first bytes and stored mode alone, for a file that
// is not on disk yet.
std::optional<QString> whyNotOpenContent(const QString &fileName, QByteArrayView firstBytes,
                                         bool storedExecutable);
// Opens the file with the default application; false when refused or the desktop failed. UI thread.
bool openWithDefaultApp(const QString &absolutePath, QByteArrayView firstBytes, bool storedExecutable);
// Replaces the clipboard's content with plain text. UI thread.
void copyText(const QString &text);

} // namespace DesktopServices
