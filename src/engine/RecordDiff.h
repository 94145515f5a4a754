#pragma once

#include "AnalysisRecord.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// What changed between two analyses: for each part of the record (version and build, minimum OS, stack,
// FairPlay, architectures, SDKs, frameworks, hosts, URLs, permissions, URL schemes, languages, and the
// security report's signing, entitlements, hardening, transport, privacy and findings) what was added,
// what was removed and what changed.
struct FieldChange {
    QString field;       // "version", "sdks", "entitlements", …
    QStringList added;   // list-like parts: items only in the newer record
    QStringList removed; // items only in the older one
    QString from;        // value-like parts: the older value and
    QString to;          // the newer one (both empty for list-like parts)

    bool operator==(const FieldChange &) const = default;
};

// One part that did not change, for "12 SDKs unchanged".
struct FieldSame {
    QString field;
    int count = 0; // items in a list-like part; 1 for a value

    bool operator==(const FieldSame &) const = default;
};

struct RecordComparison {
    QList<FieldChange> changes; // in the record's order of parts
    QList<FieldSame> unchanged;

    bool operator==(const RecordComparison &) const = default;
};

namespace RecordDiff {

RecordComparison compare(const AnalysisRecord &older, const AnalysisRecord &newer);
// {"old": {identity}, "new": {identity}, "changes": [{"field", "added", "removed", "from", "to"}]}
QJsonObject toJson(const AnalysisRecord &older, const AnalysisRecord &newer, const RecordComparison &comparison);

} // namespace RecordDiff
