#include "previews/text/BinaryPreview.h"

#include "browser/FileSniffer.h"
#include "platform/PreviewThreads.h"
#include "previews/PreviewRegistry.h"
#include "previews/text/MachOSummary.h"
#include "widgets/CodeTextView.h"
#include "widgets/LoadingView.h"
#include "widgets/PreviewToolbar.h"
#include "widgets/Theme.h"

#include <QFrame>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

BinaryPreview::BinaryPreview(const PackageFile &file, QWidget *parent)
    : QWidget(parent), m_file(file), m_column(new QVBoxLayout(this)),
      m_toolbar(new PreviewToolbar(QStringLiteral("Hex \u00B7 first 64 KB"), this)),
      m_loading(new LoadingView(this))
{
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    m_column->addWidget(m_toolbar);
    m_column->addWidget(m_loading, 1);
    connect(&m_reading, &QFutureWatcher<Content>::finished, this, [this] { apply(m_reading.result()); });
    m_reading.setFuture(PreviewThreads::run([file = m_file] { return read(file); }));
}

BinaryPreview::Content BinaryPreview::read(const PackageFile &file)
{
    Content content;
    const QByteArray head = FileSniffer::head(file, 4);
    content.dump = FileSniffer::hexDump(file);
    if (FileSniffer::isMachO(head))
        if (const std::optional<MappedFile> mapped = FileSniffer::map(file))
            content.macho = MachOReader::readData(mapped->bytes());
    return content;
}

void BinaryPreview::apply(const Content &content)
{
    // Everything stays hidden, the spinner on screen, until the dump is ready to show; then the summary and
    // the dump appear together.
    QList<QWidget *> parts;
    if (content.macho) {
        m_summary = new MachOSummary(*content.macho, this);
        parts << m_summary << Theme::divider(this);
    }
    m_code = new CodeTextView(content.dump, false, this);
    parts << m_code;
    for (QWidget *part : std::as_const(parts)) {
        part->hide();
        m_column->addWidget(part, part == m_code ? 1 : 0);
    }
    auto show = [this, parts] {
        m_loading->hide();
        for (QWidget *part : parts)
            part->show();
        m_loaded = true;
        emit loaded();
    };
    if (m_code->isTextShown())
        show();
    else
        connect(m_code, &CodeTextView::textShown, this, show, Qt::SingleShotConnection);
}

QWidget *BinaryPreview::create(const PreviewRequest &request, QWidget *parent)
{
    return new BinaryPreview(request.node->file(), parent);
}
