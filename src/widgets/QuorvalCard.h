#pragma once

#include "widgets/Theme.h"

class QVBoxLayout;

// A rounded card on a translucent-looking fill with a faint inner border; content goes into
// contentLayout(), padded 14.
class QuorvalCard : public RoundedSurface {
    Q_OBJECT

public:
    explicit QuorvalCard(QWidget *parent = nullptr);

    QVBoxLayout *contentLayout() const { return m_content; }

private:
    QVBoxLayout *m_content;
};
