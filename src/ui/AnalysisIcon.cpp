#include "AnalysisIcon.h"

#include "previews/Look.h"
#include "ViewTexts.h"

#include "engine/AppIconStore.h"

#include <QFutureWatcher>
#include <QPainter>
#include <QtConcurrent/QtConcurrentRun>

AnalysisIcon::AnalysisIcon(int side, QWidget *parent) : QWidget(parent), m_side(side)
{
    setFixedSize(side, side);
}

QString AnalysisIcon::letter() const
{
    return ViewTexts::firstCharacter(m_record.appName).toUpper();
}

void AnalysisIcon::setRecord(const AnalysisRecord &record)
{
    const bool sameRecord = record.id == m_record.id;
    m_record = record;
    setAccessibleName(record.appName + QStringLiteral(" icon"));
    if (sameRecord && m_generation > 0) {
        update();
        return;
    }
    m_image.reset();
    update();

    // Only the newest request may change the picture: a slower answer for an earlier record is dropped.
    const quint64 generation = ++m_generation;
    auto *watcher = new QFutureWatcher<std::optional<QImage>>(this);
    connect(watcher, &QFutureWatcher<std::optional<QImage>>::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (generation != m_generation)
            return;
        m_image = watcher->result();
        update();
        emit imageLoaded();
    });
    watcher->setFuture(QtConcurrent::run([record] { return AppIconStore::icon(record); }));
}

void AnalysisIcon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    Look::IconSquare icon;
    icon.radius = 0.225 * m_side;
    if (m_image)
        icon.image = *m_image;
    icon.tint = Look::withAlpha(Look::accent(palette()), 0.14);
    icon.letter = letter();
    icon.letterFont = font();
    icon.letterFont.setPixelSize(qMax(1, int(0.42 * m_side)));
    icon.letterFont.setBold(true);
    icon.letterColor = Look::accent(palette());
    icon.outline = Look::primary(palette(), 0.08);
    Look::paintIconSquare(painter, QRectF(0, 0, m_side, m_side), icon);
}
