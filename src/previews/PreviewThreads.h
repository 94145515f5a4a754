#pragma once

class QThreadPool;

// The threads every preview's background work runs on: reading, decoding, parsing, laying out text,
// exporting. Never Qt's global pool, which painting waits on for smooth scaling: two previews busy there
// could hold up the window.
namespace PreviewThreads {

QThreadPool *pool();

} // namespace PreviewThreads
