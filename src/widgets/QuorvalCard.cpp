#include "QuorvalCard.h"

#include <QVBoxLayout>

QuorvalCard::QuorvalCard(QWidget *parent)
    : RoundedSurface(
          14, [](const QPalette &palette) { return Theme::material(palette, Theme::Material::regular); },
          [](const QPalette &palette) { return Theme::primary(palette, 0.08); }, parent),
      m_content(new QVBoxLayout(this))
{
    m_content->setContentsMargins(14, 14, 14, 14);
    m_content->setSpacing(12);
}
