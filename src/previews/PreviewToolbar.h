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
    // Appends a control at the trailing edge; the toolbar takes it over.
    void addTrailing(QWidget *control);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_info;
    QHBoxLayout *m_trailing;
};
