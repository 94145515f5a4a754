/*
 * Hosts the preview of one package entry under a header with its icon, name, meta line and file
 * actions. The constructor builds the header and a spinner, then starts two independent background
 * jobs: one finds the kind and whether the entry can be read, the other, for files, decides
 * whether it may be opened in another application. The first result replaces the spinner with a
 * preview or a notice; the second feeds the state of the open button. Actions that need a real
 * path first wait for the package to be on disk, and the disk buttons are disabled meanwhile.
 */
#include "FilePreviewPane.h"

#include "PackageOnDisk.h"
#include "browser/FileSniffer.h"
#include "desktop/DesktopServices.h"
#include "platform/BackgroundJob.h"
#include "platform/ByteCount.h"
#include "previews/FileIcon.h"
#include "previews/PreviewRegistry.h"
#include "widgets/Controls.h"
#include "widgets/ElidedLabel.h"
#include "widgets/LoadingView.h"
#include "widgets/Theme.h"
#include "widgets/Typography.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Enough of the file's start for the desktop to judge its type by content.
constexpr qsizetype openCheckBytes = 4096;
constexpr int headerIconSide = 32;
constexpr int buttonSide = 16;

} // namespace

FilePreviewPane::FilePreviewPane(FileNodePtr node, Open open, QWidget *parent)
    : QWidget(parent), m_node(std::move(node)), m_open(std::move(open))
{
    setObjectName(QStringLiteral("filePreviewPane"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(14, 10, 14, 10);
    header->setSpacing(10);
    m_icon = new QLabel(this);
    m_icon->setFixedSize(headerIconSide, headerIconSide);
    header->addWidget(m_icon);
    showIcon();
    // The icon source is shared and announces every path it finishes, so the pane redraws only for
    // its own.
    connect(&FileIcon::shared(), &FileIcon::iconReady, this, [this](const QString &path) {
        if (path == m_node->url())
            showIcon();
    });

    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    m_name = new ElidedLabel(this, Qt::ElideMiddle);
    m_name->setObjectName(QStringLiteral("name"));
    m_name->setFont(Typography::font(Typography::Role::headline));
    m_name->setText(m_node->name());
    names->addWidget(m_name);
    // Kind and size stay whole; the path gives way, from its head so the file's own name stays.
    m_meta = new ElidedLabel(this, Qt::ElideLeft);
    m_meta->setObjectName(QStringLiteral("meta"));
    m_meta->setFont(Typography::font(Typography::Role::caption));
    Theme::setEmphasis(m_meta, Theme::Emphasis::secondary);
    showMeta();
    names->addWidget(m_meta);
    header->addLayout(names, 1);
    header->addSpacing(8);

    const auto button = [this](const QString &symbol, const QString &tip) {
        return Controls::symbolButton(symbol, buttonSide, Controls::emphasis(Theme::Emphasis::primary), tip,
                                      this);
    };
    m_copy = button(QStringLiteral("doc.on.doc"), QStringLiteral("Copy path"));
    connect(m_copy, &QToolButton::clicked, this, [this] { DesktopServices::copyText(m_node->id()); });
    header->addWidget(m_copy);
    m_reveal = button(QStringLiteral("folder"), QStringLiteral("Show in File Manager"));
    connect(m_reveal, &QToolButton::clicked, this,
            [this] { onDisk([](const QString &path) { DesktopServices::showInFileManager(path); }); });
    header->addWidget(m_reveal);
    // Folders get no open button, so the member stays null and updateDiskButtons has to test it.
    if (!m_node->isDirectory()) {
        m_openButton =
            button(QStringLiteral("arrow.up.forward.app"), QStringLiteral("Open with default app"));
        m_openButton->setEnabled(false); // until the file is known to be safe to hand over
        // The head is read when the action runs, not when the button is wired. It is filled by
        // then, because the button stays disabled until checkOpen has stored it.
        connect(m_openButton, &QToolButton::clicked, this, [this] {
            onDisk([this](const QString &path) {
                DesktopServices::openWithDefaultApp(path, m_head, m_node->isStoredExecutable());
            });
        });
        header->addWidget(m_openButton);
        checkOpen();
    }
    column->addLayout(header);
    column->addWidget(Theme::divider(this));

    m_area = new QVBoxLayout;
    m_area->setContentsMargins(0, 0, 0, 0);
    m_area->setSpacing(0);
    m_spinner = new LoadingView(this);
    m_area->addWidget(m_spinner, 1);
    column->addLayout(m_area, 1);
    // Comes last because showKind replaces the spinner inside the area built just above.
    classify();
}

// The id has to stay the last part: showMeta works out the kept prefix by subtracting its length
// from the line's.
QString FilePreviewPane::metaLine(const FileNode &node, std::optional<PreviewKind> kind)
{
    QStringList parts;
    parts.append(kind ? PreviewKinds::label(*kind) : QStringLiteral("\u2026"));
    parts.append(ByteCount::format(node.size()));
    if (node.isDirectory())
        parts.append(QStringLiteral("%1 files").arg(node.fileCount()));
    parts.append(node.id());
    return parts.join(QStringLiteral(" \u00B7 "));
}

void FilePreviewPane::showMeta()
{
    // If the line has 40 characters and the id 25, the first 15 (label, size and separators) are
    // kept and the id is what gets shortened.
    const QString line = metaLine(*m_node, m_kind);
    m_meta->setText(line);
    m_meta->setToolTip(line);
    // The path is the last part; everything before it is kept.
    m_meta->setKeptPrefix(int(line.size() - m_node->id().size()));
}

void FilePreviewPane::showIcon()
{
    // On a display with a ratio of 2, the 32-pixel icon is requested with 64 device pixels a side
    // and so stays sharp.
    const qreal ratio = devicePixelRatioF();
    m_icon->setPixmap(FileIcon::shared().icon(*m_node).pixmap(QSize(headerIconSide, headerIconSide), ratio));
}

void FilePreviewPane::classify()
{
    // The watcher lives with the pane: a result for a pane that is gone is never delivered.
    // A file that cannot be read (a link out of the package, a device, a pipe) gets no preview, and its
    // kind is only what its name says.
    using Classified = std::pair<PreviewKind, bool>;
    // The job works on its own copy of the node pointer and does not touch the pane's members off
    // the UI thread.
    BackgroundJob::start(
        this,
        [node = m_node] {
            const bool readable = node->isDirectory() || FileSniffer::isReadable(node->file());
            return Classified(PreviewKinds::detect(*node), readable);
        },
        [this](const Classified &classified) {
            // Set before showKind, which reads it to choose between the preview and the notice.
            m_unreadable = !classified.second;
            showKind(classified.first);
        });
}

void FilePreviewPane::checkOpen()
{
    BackgroundJob::start(
        this, [file = m_node->file()] { return FileSniffer::head(file, openCheckBytes); },
        [this](const QByteArray &head) {
            m_head = head;
            // A file read from the archive is judged before it is on disk; once there, opening judges the
            // file on disk again.
            std::optional<QString> why;
            // Three cases: an entry without an archive is judged by its path on disk, a link
            // inside an archive is refused outright, and any other archived entry is judged by its
            // name and first bytes.
            if (!m_node->archive())
                why = DesktopServices::whyNotOpen(m_node->url(), m_head, m_node->isStoredExecutable());
            else if (m_node->isSymlink())
                why = QStringLiteral("Not opened: links may lead outside the package");
            else
                why =
                    DesktopServices::whyNotOpenContent(m_node->name(), m_head, m_node->isStoredExecutable());
            // Storing even an empty reason marks the check as done: no outer value means not yet
            // checked, an empty inner value means it may be opened, and a text says why not.
            m_openVerdict = why;
            updateDiskButtons();
        });
}

void FilePreviewPane::onDisk(const std::function<void(const QString &path)> &action)
{
    // The buttons wait while the package is unpacked for the desktop.
    m_unpacking = true;
    updateDiskButtons();
    // The action is copied into the callback, since the reference passed in may be gone by the
    // time the package is on disk.
    PackageOnDisk::whenOnDisk(
        this, m_node,
        [this, action](const QString &path) {
            m_unpacking = false;
            updateDiskButtons();
            action(path);
        },
        [this](const QString &message) {
            m_unpacking = false;
            // This resets the tooltip, so the failure message has to be set after it. The message
            // stays until the next update of the buttons.
            updateDiskButtons();
            m_reveal->setToolTip(message);
        });
}

void FilePreviewPane::updateDiskButtons()
{
    const QString busy = QStringLiteral("Unpacking IPA\u2026");
    m_reveal->setEnabled(!m_unpacking);
    m_reveal->setToolTip(m_unpacking ? busy : QStringLiteral("Show in File Manager"));
    if (!m_openButton)
        return;
    const bool checked = m_openVerdict.has_value();
    const std::optional<QString> why = checked ? *m_openVerdict : std::nullopt;
    // Opening needs a finished check, no objection and no unpacking under way. With an objection
    // the tooltip gives the reason, except during unpacking, when the busy text takes its place;
    // the accessible description keeps the reason throughout.
    m_openButton->setEnabled(checked && !why && !m_unpacking);
    m_openButton->setToolTip(m_unpacking ? busy : (why ? *why : QStringLiteral("Open with default app")));
    m_openButton->setAccessibleDescription(why ? *why : QString());
}

void FilePreviewPane::showKind(PreviewKind kind)
{
    // The first kind is final; a second call would otherwise add another preview below the first.
    if (m_kind)
        return;
    m_kind = kind;
    showMeta();
    // Deleting the spinner also takes it out of the layout, which leaves the area to the preview.
    delete m_spinner;
    m_spinner = nullptr;
    m_preview =
        m_unreadable
            ? new EmptyStateView(
                  QStringLiteral("exclamationmark.triangle"), QStringLiteral("This item can't be read"),
                  m_node->isSymlink() ? QStringLiteral("Its link leads outside the package, or to nothing.")
                                      : QStringLiteral("It is not a regular file."),
                  this)
            : PreviewRegistry::make(kind, {m_node, m_open}, this);
    m_area->addWidget(m_preview, 1);
    // A child created after its parent became visible stays hidden until it is shown.
    m_preview->show();
    // Emitted last, so a listener already finds both the kind and the preview in place.
    emit classified(kind);
}
