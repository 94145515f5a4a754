#pragma once

#include "browser/FileNode.h"
#include "previews/font/FontFace.h"

#include <QWidget>

class FontFaceModel;
class PreviewToolbar;
class QLineEdit;
class QListView;
class QStackedLayout;

struct PreviewRequest;

// The preview of a font file: every face with its names, glyph count, an editable sample at three sizes
// and its character set. FreeType reads the faces off the UI thread; the file's data is registered with
// Qt's font database, so the faces draw, for as long as the preview lives. "Can't load font" when the
// file holds no face.
class FontPreview : public QWidget {
    Q_OBJECT

public:
    static const QString defaultSample;

    explicit FontPreview(const PackageFile &file, QWidget *parent = nullptr);
    // The preview host's factory of this kind (PreviewRegistry).
    static QWidget *create(const PreviewRequest &request, QWidget *parent);
    ~FontPreview() override;

    bool isLoaded() const { return m_loaded; }
    QList<FontFace> faces() const { return m_faces; }
    // "1 face", otherwise the count and " faces".
    static QString faceCount(qsizetype count);

    PreviewToolbar *toolbar() const { return m_toolbar; }
    QLineEdit *sampleField() const { return m_sample; }
    QListView *faceList() const { return m_list; }
    FontFaceModel *model() const { return m_model; }

signals:
    // The file has been read, with faces or without.
    void loaded();

private:
    struct Content {
        QByteArray data;
        QList<FontFace> faces;
        bool registrable = false; // few enough faces and names to register for samples
    };
    static Content read(const PackageFile &file);
    void present(Content content);
    void copyDetails();

    bool m_loaded = false;
    QList<FontFace> m_faces;
    int m_registered = -1; // the font database's id of the file's data
    PreviewToolbar *m_toolbar;
    QLineEdit *m_sample;
    QStackedLayout *m_area;
    QListView *m_list;
    FontFaceModel *m_model;
};
