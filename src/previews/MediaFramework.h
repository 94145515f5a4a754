#pragma once

#include <QByteArrayView>
#include <QFuture>
#include <QString>

#include <optional>

// What the media framework is allowed to do with a package's file. The player reads the bytes it is
// handed; but a media file can name other files or addresses (a playlist, an adaptive-streaming
// manifest, a session description), and the framework would follow them. So, before the first player
// exists, every element that fetches from a location of its own (network sources, local files by name)
// and every playlist and adaptive demuxer is taken out of the framework's registry; and a file reaches a
// player only when its first bytes are the container its name says.
namespace MediaFramework {

// Takes the elements out; safe to call any number of times, from any thread (the first call does the
// work, later ones wait for it). Returns the names of
// the elements it found and removed (for tests).
QStringList confine();
// Runs confine() on a preview thread: starting the framework and reading its registry takes a few hundred
// milliseconds, which the application pays at its start rather than on the UI thread when the first
// media file is chosen (a preview made meanwhile waits for the rest of it).
QFuture<void> prepareInBackground();

// Why a file named `fileName` that starts with `head` (its first 16 bytes or more) is not the container
// its extension names, or nothing when it is. Extensions the previews do not play are refused.
std::optional<QString> whyNotPlayable(const QString &fileName, QByteArrayView head);

} // namespace MediaFramework
