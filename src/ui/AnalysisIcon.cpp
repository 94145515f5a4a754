#include "AnalysisIcon.h"

#include "ViewTexts.h"

#include "model/IconStore.h"
#include "widgets/Theme.h"

#include <QPainter>

AnalysisIcon::AnalysisIcon(int side, QWidget *parent) : QWidget(parent), m_side(side)
{
    setFixedSize(side, side);
}

QString AnalysisIcon::letter() const
{
    return ViewTexts::firstCharacter(m_record.appName).toUpper();
}

void AnalysisIcon::setIconStore(IconStore *store)
{
    // A null store counts as given too: store() then returns it and no longer searches the
    // parents.
    m_storeGiven = true;
    if (m_store == store)
        return;
    if (m_store)
        disconnect(m_store, nullptr, this, nullptr);
    m_store = store;
    if (m_store)
        connect(m_store, &IconStore::iconReady, this, &AnalysisIcon::answered);
    load();
}

IconStore *AnalysisIcon::store()
{
    if (m_storeGiven)
        return m_store;
    for (QWidget *widget = parentWidget(); widget; widget = widget->parentWidget()) {
        if (auto *found = qobject_cast<IconStore *>(widget->property(storeProperty).value<QObject *>())) {
            // This calls load() from within load(). The inner call finds m_storeGiven set and does
            // not search again.
            setIconStore(found);
            return m_store;
        }
    }
    return nullptr;
}

void AnalysisIcon::setRecord(const AnalysisRecord &record)
{
    // With id and bundle id unchanged, the picture is kept and not requested again, though the
    // name may differ.
    const bool sameRecord = m_hasRecord && record.id == m_record.id && record.bundleId == m_record.bundleId;
    m_record = record;
    m_hasRecord = true;
    setAccessibleName(record.appName + QStringLiteral(" icon"));
    if (!sameRecord)
        m_image.reset(); // the earlier record's picture goes at once
    update();
    if (!sameRecord)
        load();
}

void AnalysisIcon::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_image)
        load();
}

void AnalysisIcon::load()
{
    if (!m_hasRecord)
        return;
    IconStore *icons = store();
    if (!icons)
        return;
    // Rounded up to whole device pixels: a side of 33 at a ratio of 1.25 is 41.25 and asks for 42.
    const int pixels = int(std::ceil(m_side * devicePixelRatioF()));
    if (std::optional<QImage> image = icons->icon(m_record, pixels)) {
        m_image = std::move(image);
        update();
        emit imageLoaded();
    } else if (icons->isKnownMissing(m_record)) {
        emit imageLoaded();
    }
}

void AnalysisIcon::answered(const QUuid &id)
{
    if (!m_hasRecord || id != m_record.id || m_image)
        return;
    load();
}

void AnalysisIcon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    Theme::IconSquare icon;
    icon.radius = 0.225 * m_side;
    if (m_image)
        icon.image = *m_image;
    icon.tint = Theme::withAlpha(Theme::accent(palette()), 0.14);
    icon.letter = letter();
    icon.letterFont = font();
    icon.letterFont.setPixelSize(qMax(1, int(0.42 * m_side)));
    icon.letterFont.setBold(true);
    icon.letterColor = Theme::accent(palette());
    icon.outline = Theme::primary(palette(), 0.08);
    Theme::paintIconSquare(painter, QRectF(0, 0, m_side, m_side), icon);
}
