#include "widgets/Typography.h"

#include <QFontDatabase>
#include <QGuiApplication>

namespace Typography {

namespace {

struct Style {
    double scale; // of the body size
    QFont::Weight weight;
};

// The desktop design this follows sets body text at 13 points, a large title at 26, title 2 at 17,
// title 3 at 15, the headline at 13 semibold, callout 12, subheadline 11 and caption 10.
Style styleOf(Role role)
{
    switch (role) {
    case Role::largeTitle:
        return {26.0 / 13, QFont::Normal};
    case Role::title2:
        return {17.0 / 13, QFont::Normal};
    case Role::title3:
        return {15.0 / 13, QFont::Normal};
    case Role::headline:
        return {1.0, QFont::DemiBold};
    case Role::subheadline:
        return {11.0 / 13, QFont::Normal};
    case Role::body:
        return {1.0, QFont::Normal};
    case Role::callout:
        return {12.0 / 13, QFont::Normal};
    case Role::caption:
        return {10.0 / 13, QFont::Normal};
    }
    return {1.0, QFont::Normal};
}

double bodySize(const QFont &base)
{
    if (base.pointSizeF() > 0)
        return base.pointSizeF();
    return QGuiApplication::font().pointSizeF() > 0 ? QGuiApplication::font().pointSizeF() : 10.0;
}

} // namespace

QFont font(Role role, const QFont &base)
{
    const Style style = styleOf(role);
    QFont result = base;
    result.setPointSizeF(bodySize(base) * style.scale);
    result.setWeight(style.weight);
    return result;
}

QFont font(Role role, QFont::Weight weight)
{
    QFont result = font(role);
    result.setWeight(weight);
    return result;
}

QFont monospace(Role role, const QFont &base)
{
    QFont result = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    result.setPointSizeF(bodySize(base) * styleOf(role).scale);
    return result;
}

} // namespace Typography
