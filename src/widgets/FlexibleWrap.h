#pragma once

#include <QLayout>
#include <QList>
#include <QPoint>
#include <QSize>

// A layout that places its items left to right at their ideal size and starts a new line when the next
// item would pass the available width. Lines are `spacing` apart, as are items within a line. The
// layout always claims the whole available width; an item wider than the width sits alone on its line,
// never shrunk.
class FlexibleWrap : public QLayout {
public:
    struct Arrangement {
        QList<QPoint> positions; // top-left corner of each item, in order
        QSize size;              // width max(m, W), where m counts the spacing after each line's last item
    };

    // The line breaking for items of `sizes` in an available width `width`; an open width (negative) is
    // taken as 10, so that every item wider than that gets a line of its own.
    static Arrangement arrange(const QList<QSize> &sizes, int spacing, int width);

    explicit FlexibleWrap(QWidget *parent = nullptr, int spacing = 6);
    ~FlexibleWrap() override;

    void addItem(QLayoutItem *item) override;
    int count() const override;
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    void setGeometry(const QRect &rect) override;

private:
    QList<QSize> itemSizes() const;
    int wrapSpacing() const;

    QList<QLayoutItem *> m_items;
};
