#pragma once

#include "browser/FileNode.h"
#include "engine/MachOReader.h"

#include <QFutureWatcher>
#include <QWidget>

#include <optional>

class CodeTextView;
class LoadingView;
class MachOSummary;
class PreviewToolbar;
class QVBoxLayout;

struct PreviewRequest;

// Any other file as a hex dump of its first 64 KB, with a summary above it when the file is a Mach-O
// program or library. Reading, dumping and parsing start off the UI thread as the preview is built;
// the dump and the summary arrive together.
class BinaryPreview : public QWidget {
    Q_OBJECT

public:
    struct Content {
        QString dump;
        std::optional<MachOInfo> macho;
    };

    explicit BinaryPreview(const PackageFile &file, QWidget *parent = nullptr);
    // The preview host's factory of this kind (PreviewRegistry).
    static QWidget *create(const PreviewRequest &request, QWidget *parent);

    // What the preview shows for a file: the dump, and the Mach-O summary when the first four bytes carry
    // a Mach-O or universal signature and the reader makes sense of the whole (mapped) file. Blocks.
    static Content read(const PackageFile &file);

    const PackageFile &file() const { return m_file; }
    // True once the dump is on screen.
    bool isLoaded() const { return m_loaded; }
    PreviewToolbar *toolbar() const { return m_toolbar; }
    // Null until loaded, and for a file that is not a readable Mach-O file.
    MachOSummary *summary() const { return m_summary; }
    // Null until loaded.
    CodeTextView *codeView() const { return m_code; }

signals:
    void loaded();

private:
    void apply(const Content &content);

    PackageFile m_file;
    QVBoxLayout *m_column;
    PreviewToolbar *m_toolbar;
    LoadingView *m_loading;
    MachOSummary *m_summary = nullptr;
    CodeTextView *m_code = nullptr;
    bool m_loaded = false;
    QFutureWatcher<Content> m_reading;
};
