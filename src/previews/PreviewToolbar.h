#pragma once

#include <QWidget>

class QHBoxLayout;
class QLabel;

// The strip above a preview: an information text at the leading edge and the preview's own controls at
// the trailing edge, on the bar material with a divider along its bottom.
class PreviewToolbar : public QWidget {
    Q_OBJECT

public:
    explicit PreviewToolbar(const QString &info = {}, QWidget *parent = nullptr);

    QString info() const;
    void setInfo(const QString &info);
    // The label that shows the information text (for layout checks).
    QLabel *infoLabel() const { return m_info; }
    // The information text as painted at the strip's width now: all of it, or what is left of it.
    QString shownInfo() const;
    // Appends a control at the trailing edge; the toolbar takes it over.
    void addTrailing(QWidget *control);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_info;
    QHBoxLayout *m_trailing;
};
