#pragma once

#include "browser/FileNode.h"
#include "previews/image/DecodedImage.h"

#include <QWidget>

class AnimatedImageView;
class PreviewToolbar;
class QStackedLayout;

struct PreviewRequest;

// The preview of an image file: its pixel size on the information strip, and the image (playing, when
// animated) scaled down to fit inside a 16-point inset on the checkerboard. The file is decoded off the
// UI thread; a spinner shows until then, and "Can't decode image" when nothing decodes.
class ImagePreview : public QWidget {
    Q_OBJECT

public:
    enum class State { loading, showing, failed };

    explicit ImagePreview(const PackageFile &file, QWidget *parent = nullptr);
    // The preview host's factory of this kind (PreviewRegistry).
    static QWidget *create(const PreviewRequest &request, QWidget *parent);
    // Stops the decoding under way; never waits for it.
    ~ImagePreview() override;

    State state() const { return m_state; }
    // The information text: "W × H px", "W × H pt" for a vector image, empty without an image.
    QString info() const;
    PreviewToolbar *toolbar() const { return m_toolbar; }
    AnimatedImageView *imageView() const { return m_view; }

signals:
    // The decoding has ended, with an image or without.
    void loaded();

private:
    void present(DecodedImage image);

    State m_state = State::loading;
    PreviewToolbar *m_toolbar;
    QStackedLayout *m_area;
    AnimatedImageView *m_view;
    StopToken m_stop;
};
