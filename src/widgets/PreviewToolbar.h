#pragma once

#include <QList>
#include <QWidget>

class QBoxLayout;
class QHBoxLayout;
class QLabel;

// The strip above a preview: an information text at the leading edge and the preview's own controls at
// the trailing edge, on the bar material with a divider along its bottom. The text takes what the
// controls leave, down to a minimum, and is shortened at its end with "…" (the whole text is its
// tooltip), so its first figure stays in view. Controls added as `wraps` move to a second row, at the
// trailing edge, when the first row cannot hold them beside the text's minimum.
class PreviewToolbar : public QWidget {
    Q_OBJECT

public:
    enum class Overflow { stays, wraps };

    explicit PreviewToolbar(const QString &info = {}, QWidget *parent = nullptr);

    QString info() const;
    void setInfo(const QString &info);
    // The information text as painted at the current width: the whole text or a prefix ending in "…".
    QString shownInfo() const;
    QLabel *infoLabel() const { return m_info; }
    // Appends a control at the trailing edge; the toolbar takes it over.
    void addTrailing(QWidget *control, Overflow overflow = Overflow::stays);
    // Whether the wrapping controls are on the second row now.
    bool isWrapped() const { return m_wrapped; }

    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    struct Control {
        QWidget *widget;
        Overflow overflow;
    };
    int rowWidth(bool withWrapping) const;
    void arrange();

    QLabel *m_info;
    QBoxLayout *m_rows;
    QHBoxLayout *m_trailing;
    QHBoxLayout *m_second;
    QList<Control> m_controls;
    bool m_wrapped = false;
};
