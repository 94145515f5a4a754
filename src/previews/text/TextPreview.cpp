#include "previews/text/TextPreview.h"

#include "platform/PreviewThreads.h"
#include "previews/PreviewRegistry.h"
#include "widgets/CodeTextView.h"
#include "widgets/LoadingView.h"
#include "widgets/PreviewToolbar.h"

#include <QStackedLayout>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

TextPreview::TextPreview(const PackageFile &file, QWidget *parent)
    : QWidget(parent), m_file(file), m_stack(new QStackedLayout(this)), m_loading(new LoadingView(this))
{
    m_stack->addWidget(m_loading);
    connect(&m_reading, &QFutureWatcher<FileSniffer::Text>::finished, this,
            [this] { apply(m_reading.result()); });
    m_reading.setFuture(
        PreviewThreads::run([file = m_file] { return FileSniffer::text(file); }));
}

QString TextPreview::info(const FileSniffer::Text &content)
{
    const qsizetype lines = 1 + content.text.count(QLatin1Char('\n'));
    QString result = QStringLiteral("%1 lines").arg(lines);
    if (content.truncated)
        result += QStringLiteral(" \u00B7 showing first 2 MB");
    return result;
}

bool TextPreview::isLoaded() const
{
    return m_stack->currentWidget() != m_loading;
}

void TextPreview::apply(const FileSniffer::Text &content)
{
    auto *page = new QWidget(this);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_toolbar = new PreviewToolbar(info(content), page);
    m_code = new CodeTextView(content.text, true, page);
    column->addWidget(m_toolbar);
    column->addWidget(m_code, 1);
    m_stack->addWidget(page);
    // The spinner stays until the text area shows the text, which it prepares in the background.
    auto show = [this, page] {
        m_stack->setCurrentWidget(page);
        emit loaded();
    };
    if (m_code->isTextShown())
        show();
    else
        connect(m_code, &CodeTextView::textShown, this, show, Qt::SingleShotConnection);
}

QWidget *TextPreview::create(const PreviewRequest &request, QWidget *parent)
{
    return new TextPreview(request.node->file(), parent);
}
