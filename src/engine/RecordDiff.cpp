#include "engine/RecordDiff.h"

namespace RecordDiff {

RecordComparison compare(const AnalysisRecord &older, const AnalysisRecord &newer)
{
    Q_UNUSED(older);
    Q_UNUSED(newer);
    return {};
}

QJsonObject toJson(const AnalysisRecord &older, const AnalysisRecord &newer, const RecordComparison &comparison)
{
    Q_UNUSED(older);
    Q_UNUSED(newer);
    Q_UNUSED(comparison);
    return {};
}

} // namespace RecordDiff
