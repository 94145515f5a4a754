/*
 * Reads a font off the UI thread and lists its faces with a sample text the user can edit. The
 * constructor builds three stacked pages (blank, error, list) and starts read(), whose Content
 * goes to present(). There the data is registered with Qt's font database if it is registrable,
 * the model gets the faces with their fonts, and the matching page comes up. Text typed in the
 * toolbar's field goes straight to the model, and a changed sample makes the list lay itself out
 * again. The registration id is kept until the destructor gives it back.
 */
#include "previews/font/FontPreview.h"

#include "browser/FileSniffer.h"
#include "desktop/DesktopServices.h"
#include "platform/BackgroundJob.h"
#include "platform/PreviewThreads.h"
#include "previews/PreviewRegistry.h"
#include "previews/font/FontFaceDelegate.h"
#include "previews/font/FontFaceModel.h"
#include "widgets/PreviewToolbar.h"
#include "widgets/Theme.h"

#include <QAction>
#include <QFontDatabase>
#include <QFutureWatcher>
#include <QLineEdit>
#include <QListView>
#include <QScrollBar>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace {

constexpr int kSampleFieldWidth = 260;

// The Qt font that draws a face: its family and style as FreeType names them, when the font database
// knows them from the registered data; else the n-th family the data registered.
QFont fontFor(const FontFace &face, const QStringList &registeredFamilies)
{
    QFont font;
    const bool known = !face.familyName.isEmpty() && registeredFamilies.contains(face.familyName);
    // With registered families A and B, a face of index 1 whose own name is not among them draws
    // with B. An index past the list, or an empty list after a failed registration, falls back to
    // the face's own name.
    font.setFamilies({known ? face.familyName : registeredFamilies.value(face.index, face.familyName)});
    // A style name makes Qt match by that name instead of by weight and slant, so it is set only
    // when the face has one.
    if (!face.styleName.isEmpty())
        font.setStyleName(face.styleName);
    return font;
}

} // namespace

const QString FontPreview::defaultSample = QStringLiteral("The quick brown fox jumps over the lazy dog");

FontPreview::FontPreview(const PackageFile &file, QWidget *parent)
    : QWidget(parent), m_toolbar(new PreviewToolbar(faceCount(0))), m_sample(new QLineEdit(defaultSample)),
      m_area(new QStackedLayout), m_list(new QListView), m_model(new FontFaceModel(this))
{
    m_sample->setPlaceholderText(tr("Sample text"));
    m_sample->setMaximumWidth(kSampleFieldWidth);
    m_sample->setClearButtonEnabled(false);
    m_sample->setCursorPosition(0); // the start of the sentence shows in the narrow field
    m_toolbar->addTrailing(m_sample);
    // The field got its text in the initializer list, before the connection below exists, so the
    // model has to be given the first sample directly.
    m_model->setSample(defaultSample);
    connect(m_sample, &QLineEdit::textChanged, m_model, &FontFaceModel::setSample);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_toolbar);
    column->addLayout(m_area, 1);

    // Until the file is read the area stays empty.
    m_area->addWidget(new QWidget);
    // The order of the addWidget calls is the page number that present() uses: 0 blank, 1 this
    // message, 2 the list.
    m_area->addWidget(new EmptyStateView(QStringLiteral("textformat"), tr("Can't load font")));

    m_list->setModel(m_model);
    m_list->setItemDelegate(new FontFaceDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // A permanent scroll bar keeps the viewport's width the same whatever the height of the
    // content, so wrapped samples do not reflow when the list grows past the view.
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setUniformItemSizes(false);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAutoFillBackground(false);
    m_list->verticalScrollBar()->setSingleStep(12);
    // The blocks' heights follow the sample's wrapping.
    connect(m_model, &FontFaceModel::sampleChanged, m_list, [this] { m_list->doItemsLayout(); });
    // A face's details line goes to the clipboard with Copy, from the keyboard or the context menu.
    auto *copy = new QAction(tr("Copy Details"), m_list);
    copy->setShortcut(QKeySequence::Copy);
    // The shortcut works while the focus is in the list or a child of it, which leaves Copy in the
    // sample field to the field itself.
    copy->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(copy, &QAction::triggered, this, &FontPreview::copyDetails);
    m_list->addAction(copy);
    m_list->setContextMenuPolicy(Qt::ActionsContextMenu);
    m_area->addWidget(m_list);

    // The job holds its own copy of the file and calls a static function, so it touches no member
    // of the widget from the other thread.
    BackgroundJob::start(
        this, [file] { return read(file); }, [this](Content content) { present(std::move(content)); });
}

FontPreview::~FontPreview()
{
    // The id is -1 when nothing was registered or the database refused the data.
    if (m_registered >= 0)
        QFontDatabase::removeApplicationFont(m_registered);
}

QString FontPreview::faceCount(qsizetype count)
{
    return count == 1 ? tr("1 face") : tr("%1 faces").arg(count);
}

FontPreview::Content FontPreview::read(const PackageFile &file)
{
    const std::optional<MappedFile> mapped = FileSniffer::map(file);
    // The size is checked before any parsing. The empty Content returned here has no faces, which
    // present() shows as the error page.
    if (!mapped || mapped->bytes().size() > FontFace::maxFileBytes)
        return {};
    Content content;
    int declaredFaces = 0;
    content.faces = FontFace::readAll(mapped->bytes(), &declaredFaces);
    content.registrable = FontFace::registrable(content.faces, declaredFaces);
    // The bytes are a view into the mapping, which ends with this function, so the data needed for
    // registering is copied. Without faces, or above the limits, no copy is made.
    if (!content.faces.isEmpty() && content.registrable)
        content.data = mapped->bytes().toByteArray();
    return content;
}

void FontPreview::present(Content content)
{
    // Set before the signal on either path, so a slot connected to loaded() already finds
    // isLoaded() true.
    m_loaded = true;
    m_faces = content.faces;
    m_toolbar->setInfo(faceCount(m_faces.size()));
    if (m_faces.isEmpty()) {
        m_area->setCurrentIndex(1);
        emit loaded();
        return;
    }
    // Registering reads every face and name record on this thread: only a file within the limits is
    // registered, and the faces of any other are listed without samples.
    QList<QFont> fonts;
    if (content.registrable) {
        m_registered = QFontDatabase::addApplicationFontFromData(content.data);
        const QStringList families =
            m_registered >= 0 ? QFontDatabase::applicationFontFamilies(m_registered) : QStringList();
        // One font is added per face, in the order of the faces. For a file that is not registered
        // the list stays empty.
        for (const FontFace &face : std::as_const(m_faces))
            fonts.append(fontFor(face, families));
    } else {
        m_toolbar->setInfo(faceCount(m_faces.size()) + QStringLiteral(" \u00B7 ") +
                           tr("too many faces or names to show samples"));
    }
    m_model->setFaces(m_faces, fonts);
    m_area->setCurrentIndex(2);
    emit loaded();
}

void FontPreview::copyDetails()
{
    const QModelIndex current = m_list->currentIndex();
    // Rows match the order of the faces. With no current row the clipboard keeps what it holds.
    if (current.isValid())
        DesktopServices::copyText(m_model->face(current.row()).details());
}

QWidget *FontPreview::create(const PreviewRequest &request, QWidget *parent)
{
    return new FontPreview(request.node->file(), parent);
}
