#pragma once

#include "car/CarReader.h"
#include "previews/catalog/AssetCatalogReading.h"

#include <QDialog>
#include <QFutureWatcher>
#include <QImage>
#include <QList>

#include <memory>

class QListView;
class QPushButton;

// The sheet with every rendition of one asset side by side, in their stored order: each bitmap fitted
// into a frame of its own pixel size (each side at most 320), on the checkerboard with rounded corners,
// its scale, idiom and pixel size below, and a "Save PNG…" button. The bitmaps are decoded again from the
// catalog off the UI thread when the sheet opens, and kept only at the size shown; the decoding stops
// when `stop` is asked to or the sheet goes away.
class CarImageDetail : public QDialog {
    Q_OBJECT

public:
    static constexpr int maxFrame = 320;    // the largest frame side, in points
    static constexpr int framePadding = 10; // between a frame and its backdrop's edge
    static constexpr qreal radius = 10;
    static constexpr int itemSpacing = 20; // between renditions
    static constexpr int padding = 20;     // around the row of renditions
    static constexpr int stackSpacing = 8; // between a frame, its caption and its button

    CarImageDetail(const PackageFile &file, const CarImageGroup &group, const StopToken &stop,
                   QWidget *parent = nullptr);
    ~CarImageDetail() override;

    const CarImageGroup &group() const { return m_group; }
    // The frame of a bitmap: its pixel size with each side capped at 320.
    static QSize frameSize(const QSize &pixels);
    // "@3x · iphone · 180×180": the non-empty ones of scale label, idiom and pixel size.
    static QString caption(const CarImage &image);

    QListView *renditionList() const { return m_list; }
    QPushButton *copyNameButton() const { return m_copyName; }
    QPushButton *doneButton() const { return m_done; }
    // True once the bitmaps have been decoded and are shown.
    bool isLoaded() const { return m_loaded; }
    // What is shown of rendition `index` (fitted to its frame); null until loaded or when it fails.
    QImage shownImage(int index) const;
    // Where the "Save PNG…" button of rendition `index` lies, in the list's viewport.
    QRect saveButtonRect(int index) const;

signals:
    void loaded();
    void saveRequested(const CarImage &image);

private:
    class Tiles;
    class TileDelegate;

    void load();

    PackageFile m_file;
    CarImageGroup m_group;
    QList<QImage> m_shown;
    bool m_loaded = false;
    StopToken m_stop;
    QFutureWatcher<QList<QImage>> m_loading;
    Tiles *m_tiles = nullptr;
    TileDelegate *m_delegate = nullptr;
    QListView *m_list = nullptr;
    QPushButton *m_copyName = nullptr;
    QPushButton *m_done = nullptr;
};
