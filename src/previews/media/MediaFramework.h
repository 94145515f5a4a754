#pragma once

#include <QByteArrayView>
#include <QFuture>
#include <QString>

class QObject;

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
// media file is chosen (a preview made meanwhile waits for the rest of it). With `ui` (an object of the UI
// thread), preparePlayers() follows there once the registry is confined; the future ends after it.
QFuture<void> prepareInBackground(QObject *ui = nullptr);
// Makes the multimedia backend that every player shares, on the UI thread, where players live: its
// device list and its connection to the sound server take 60–170 ms on the first player (longest where
// no sound server answers), later players a few. Called once the window shows, so that the first media
// preview does not stall the window for it.
void preparePlayers();

// Why a file named `fileName` that starts with `head` (its first 16 bytes or more) is not the container
// its extension names, or nothing when it is. Extensions the previews do not play are refused.
std::optional<QString> whyNotPlayable(const QString &fileName, QByteArrayView head);

} // namespace MediaFramework
