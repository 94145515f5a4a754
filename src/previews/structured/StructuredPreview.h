#pragma once

#include "platform/StopToken.h"
#include "previews/structured/StructuredDocument.h"

#include "browser/FileNode.h"

#include <QFutureWatcher>
#include <QWidget>

class CodeTextView;
class LoadingView;
class LottiePlayerView;
class PreviewToolbar;
class QStackedWidget;
class SegmentedControl;
class TreeValueList;

struct PreviewRequest;

// A property list or JSON file as an outline of typed rows and as tidy source, and for a Lottie
// animation stored as JSON also as the animation itself. The file is read, parsed and written out again
// off the UI thread when the preview is first shown; a file that does not parse shows its raw text with
// "Could not parse — showing raw text".
class StructuredPreview : public QWidget {
    Q_OBJECT

public:
    using Format = StructuredDocument::Format;
    enum class Mode { animation, tree, source };

    StructuredPreview(const PackageFile &file, Format format, bool animated, QWidget *parent = nullptr);
    // The preview host's factory of this kind (PreviewRegistry).
    static QWidget *createPlist(const PreviewRequest &request, QWidget *parent);
    static QWidget *createJson(const PreviewRequest &request, QWidget *parent);
    ~StructuredPreview() override;

    // "Animation", "Tree", "Source".
    static QString modeName(Mode mode);

    Mode mode() const { return m_mode; }
    void setMode(Mode mode);
    // The modes the control offers, in order.
    QList<Mode> modes() const;

    bool isLoaded() const { return m_loaded; }
    const std::optional<QList<TreeValue>> &items() const { return m_document.items; }
    const QString &source() const { return m_document.source; }
    const QString &info() const { return m_document.info; }

    PreviewToolbar *toolbar() const { return m_toolbar; }
    SegmentedControl *modeControl() const { return m_modeControl; }
    // Each exists once its mode has been shown.
    TreeValueList *treeView() const { return m_tree; }
    CodeTextView *sourceView() const { return m_sourceView; }
    LottiePlayerView *player() const { return m_player; }

signals:
    // The document is parsed (or found unparsable) and shown.
    void loaded();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void apply(StructuredDocument document);
    void showBody();

    PackageFile m_file;
    Format m_format;
    bool m_animated;
    Mode m_mode;
    bool m_started = false;
    bool m_loaded = false;
    StructuredDocument m_document;
    PreviewToolbar *m_toolbar;
    SegmentedControl *m_modeControl;
    QStackedWidget *m_body;
    LoadingView *m_loading;
    TreeValueList *m_tree = nullptr;
    CodeTextView *m_sourceView = nullptr;
    LottiePlayerView *m_player = nullptr;
    QFutureWatcher<StructuredDocument> m_reading;
    StopToken m_stop; // of the reading, requested when the preview goes
};
