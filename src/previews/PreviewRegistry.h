#pragma once

#include "browser/FileNode.h"
#include "browser/PreviewKind.h"

#include <functional>

class QWidget;

// What the preview host hands a kind's factory: the entry, and how to ask the browser to show another
// one (a folder preview's rows).
struct PreviewRequest {
    using Open = std::function<void(const FileNodePtr &)>;
    FileNodePtr node;
    Open open;
};

// Builds the preview of one kind. Each kind's lives in its folder beside its preview.
using PreviewFactory = QWidget *(*)(const PreviewRequest &request, QWidget *parent);

namespace PreviewRegistry {

// The factory registered for `kind`.
PreviewFactory factory(PreviewKind kind);
// The preview of `kind` for the request's entry.
QWidget *make(PreviewKind kind, const PreviewRequest &request, QWidget *parent);

} // namespace PreviewRegistry
