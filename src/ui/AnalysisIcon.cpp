#include "AnalysisIcon.h"

#include "ViewTexts.h"

#include "engine/AppIconStore.h"

#include <QFutureWatcher>
#include <QPainter>
#include <QPainterPath>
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
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF square(0, 0, m_side, m_side);
    const qreal radius = 0.225 * m_side;
    QPainterPath shape;
    shape.addRoundedRect(square, radius, radius);
    painter.setClipPath(shape);

    const QColor accent = palette().color(QPalette::Highlight);
    if (m_image && !m_image->isNull()) {
        painter.drawImage(square, *m_image);
    } else {
        QColor tint = accent;
        tint.setAlphaF(0.14);
        painter.fillRect(square, tint);
        QFont font = this->font();
        font.setPixelSize(qMax(1, int(0.42 * m_side)));
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(accent);
        painter.drawText(square, Qt::AlignCenter, letter());
    }

    painter.setClipping(false);
    QColor outline = palette().color(QPalette::WindowText);
    outline.setAlphaF(0.08);
    painter.setPen(QPen(outline, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(square.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
}
