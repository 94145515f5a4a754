#pragma once

// A short two-note chime that tells the user a long download has finished. The samples are made in
// memory, so nothing has to be installed beside the program. Call on a thread with an event loop (the UI
// thread); returns at once. Without an audio output device it stays silent.
namespace NotificationSound {

void play();

} // namespace NotificationSound
