#include "engine/SecurityInspector.h"

namespace SecurityInspector {

SecurityReport inspect(const BundleFiles &bundle, const QStringList &machOPaths, const QStringList &hosts)
{
    Q_UNUSED(bundle);
    Q_UNUSED(machOPaths);
    Q_UNUSED(hosts);
    return {};
}

} // namespace SecurityInspector
