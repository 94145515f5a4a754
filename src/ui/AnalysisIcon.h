#pragma once

#include "engine/AnalysisRecord.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <optional>

class IconStore;

// An app's icon in a rounded square (corner radius 0.225 of the side) with a faint outline. Until the
// icon has loaded, or when there is none, the first letter of the app's name stands on an accent tint.
// The icon comes from the model's icon store (looked up off the UI thread, cached there); an answer for a
// record no longer shown is dropped.
class AnalysisIcon : public QWidget {
    Q_OBJECT

public:
    // The dynamic property through which a window hands its icon store to the icons inside it.
    static constexpr const char *storeProperty = "zentropeIconStore";

    explicit AnalysisIcon(int side, QWidget *parent = nullptr);

    // Without one, the icon uses the store of the nearest enclosing widget that names one in
    // `storeProperty` once it is shown, and shows its letter until then.
    void setIconStore(IconStore *store);
    void setRecord(const AnalysisRecord &record);
    const std::optional<QImage> &image() const { return m_image; }
    // The placeholder's letter ("" for an empty name).
    QString letter() const;

    QSize sizeHint() const override { return QSize(m_side, m_side); }

signals:
    // The icon store has answered for the current record, with an icon or without.
    void imageLoaded();

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void load();
    void answered(const QUuid &id);
    IconStore *store();

    int m_side;
    AnalysisRecord m_record;
    bool m_hasRecord = false;
    std::optional<QImage> m_image;
    QPointer<IconStore> m_store;
    bool m_storeGiven = false;
};
