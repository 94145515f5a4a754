#pragma once

#include "SecurityReport.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

struct AnalysisRow {
    QString id;
    QString title;
    QString subtitle;

    bool operator==(const AnalysisRow &) const = default;
};

// The complete result of analysing one IPA. Never changed once built.
struct AnalysisRecord {
    QUuid id;
    QDateTime createdAt;
    QString appName;
    QString bundleId;
    QString version;
    QString build;
    QString minimumOS;
    QString stack;
    QString stackLabel;
    QString confidence;
    QStringList evidence;
    bool fairPlay = false;
    QStringList architectures;
    QStringList sdkNames;
    QMap<QString, QStringList> sdksByCategory;
    QStringList frameworks;
    QStringList hosts;
    QStringList urls;
    QStringList permissions;
    QStringList urlSchemes;
    QStringList languages;
    QString ipaPath;
    QList<AnalysisRow> rows;
    // Absent in records analysed before the security report existed.
    std::optional<SecurityReport> security;

    bool operator==(const AnalysisRecord &) const = default;

    // "v2.4.1 (817)", "v2.4.1", "build 817" or "".
    QString versionLabel() const;
};

size_t qHash(const AnalysisRow &row, size_t seed = 0);
size_t qHash(const AnalysisRecord &record, size_t seed = 0);

// The history file's encoding of records: all 23 keys, `id` as an upper-case canonical UUID, `createdAt`
// as ISO 8601 in UTC with whole seconds and Z, and "security" when the record has a report
// (SecurityReportJson).
namespace AnalysisRecordJson {

QJsonObject encode(const AnalysisRecord &record);
// Strict: a missing key, a wrong type, an unparsable UUID or date gives std::nullopt. Extra keys are ignored.
// The one exception is "security": absent or unreadable, the record reads without a report.
std::optional<AnalysisRecord> decode(const QJsonObject &object);

// A whole history: a JSON array of records, keys sorted at every level, "/" written as "\/".
QByteArray encodeList(const QList<AnalysisRecord> &records, bool pretty);
// Any fault anywhere makes the whole document unreadable: std::nullopt.
std::optional<QList<AnalysisRecord>> decodeList(QByteArrayView bytes);

} // namespace AnalysisRecordJson
