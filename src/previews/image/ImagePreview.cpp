/*
 * Shows an image file through three stacked pages: a spinner, the picture on its backdrop, and an
 * error message. The constructor starts the decoding in the background and present() receives the
 * result, picks the page and fills the information strip. Destroying the preview asks a running
 * decode to stop.
 */
#include "previews/image/ImagePreview.h"

#include "platform/BackgroundJob.h"
#include "platform/PreviewThreads.h"
#include "previews/PreviewRegistry.h"
#include "previews/image/AnimatedImageView.h"
#include "widgets/Checkerboard.h"
#include "widgets/LoadingView.h"
#include "widgets/PreviewToolbar.h"
#include "widgets/Theme.h"

#include <QFutureWatcher>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace {

constexpr int kInset = 16;

} // namespace

ImagePreview::ImagePreview(const PackageFile &file, QWidget *parent)
    : QWidget(parent), m_toolbar(new PreviewToolbar), m_area(new QStackedLayout),
      m_view(new AnimatedImageView)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_toolbar);
    column->addLayout(m_area, 1);

    // Pages are chosen by number in present(): 0 this spinner, 1 the backdrop with the view, 2 the
    // error.
    m_area->addWidget(new LoadingView);
    auto *backdrop = new Checkerboard;
    auto *inset = new QVBoxLayout(backdrop);
    inset->setContentsMargins(kInset, kInset, kInset, kInset);
    inset->addWidget(m_view);
    m_area->addWidget(backdrop);
    m_area->addWidget(
        new EmptyStateView(QStringLiteral("photo.badge.exclamationmark"), tr("Can't decode image")));

    // The watcher goes with the preview, and with it a result that arrives after another file was chosen.
    BackgroundJob::start(
        this, [file, stop = m_stop] { return DecodedImage::read(file, stop); },
        [this](DecodedImage image) { present(std::move(image)); });
}

ImagePreview::~ImagePreview()
{
    // The job holds a copy of the token, and the decoder looks at it between its steps and then
    // gives up with a null image.
    m_stop.requestStop();
}

QString ImagePreview::info() const
{
    return m_view->image().info();
}

void ImagePreview::present(DecodedImage image)
{
    if (image.isNull()) {
        m_state = State::failed;
        m_area->setCurrentIndex(2);
    } else {
        m_state = State::showing;
        // The view's page is still hidden here, so an animation does not start yet; the view's
        // show event starts it once the page is up.
        m_view->setImage(std::move(image));
        m_area->setCurrentIndex(1);
    }
    // info() asks the view for its image, so this has to follow setImage(). After a failure the
    // view has no image and the text is empty.
    m_toolbar->setInfo(info());
    emit loaded();
}

QWidget *ImagePreview::create(const PreviewRequest &request, QWidget *parent)
{
    return new ImagePreview(request.node->file(), parent);
}
