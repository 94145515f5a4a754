/*
 * Compares two analysis records part by part and turns the outcome into JSON. Small helpers first
 * flatten each section of a security report into text lines, so that every list-like part goes
 * through one set difference on whole strings. compare() feeds the parts in a fixed order to a
 * Builder, which files each under either changes or unchanged; that call order is the order of the
 * result. toJson() works out no differences itself: it relies on being given the same two records,
 * in the same order, that the comparison was made from.
 */
#include "engine/RecordDiff.h"

#include <QJsonArray>
#include <QSet>

// Every part is either list-like (a set of text lines: what is only in the newer record is added, what is
// only in the older one removed, each in its own record's order) or value-like (one text, from → to). The
// security report's parts are flattened into lines so that one changed flag or entitlement shows as one
// removed and one added line, not as a whole binary that differs.

namespace {

// Separates the pieces of a line. Both records' lines are built afresh for a comparison, so a
// change of wording here or below affects the two sides alike and causes no differences.
const QString dot = QStringLiteral(" \u00B7 ");

QString yesNo(bool on)
{
    return on ? QStringLiteral("yes") : QStringLiteral("no");
}

// Renders a value as one line of text, calling itself for nested arrays and dictionaries. In a
// comparison two values count as equal when their texts are equal.
QString plistText(const PlistValue &value)
{
    switch (value.type()) {
    case PlistValue::Type::String:
        return value.toString();
    case PlistValue::Type::Integer: {
        const PlistValue::Integer i = value.toInteger();
        // An unsigned value beyond the signed range is held as a negative number, so it is cast
        // back before printing: a stored -1 with isUnsigned set gives 18446744073709551615.
        return i.isUnsigned ? QString::number(static_cast<quint64>(i.value)) : QString::number(i.value);
    }
    case PlistValue::Type::Real:
        return QString::number(value.toReal());
    case PlistValue::Type::Boolean:
        return value.toBoolean() ? QStringLiteral("true") : QStringLiteral("false");
    case PlistValue::Type::Date:
        // Converted to UTC so that one instant gives the same text whatever time zone it was
        // stored in.
        return value.toDate().toUTC().toString(Qt::ISODate);
    case PlistValue::Type::Data:
        return QStringLiteral("<") + QString::fromLatin1(value.toData().toHex()) + QStringLiteral(">");
    case PlistValue::Type::Array: {
        QStringList items;
        for (const PlistValue &item : value.toArray())
            items << plistText(item);
        return QStringLiteral("[") + items.join(QStringLiteral(", ")) + QStringLiteral("]");
    }
    case PlistValue::Type::Dictionary: {
        QStringList items;
        for (const auto &[key, item] : value.toDictionary())
            items << key + QLatin1Char('=') + plistText(item);
        return QStringLiteral("{") + items.join(QStringLiteral(", ")) + QStringLiteral("}");
    }
    }
    return {};
}

// Each line starts with the binary's path, so equal values in two binaries stay apart. A binary
// that goes from unsigned to a well-formed signature shows as one removed line and four added
// ones.
QStringList signingLines(const SecurityReport &report)
{
    QStringList lines;
    for (const BinarySecurity &binary : report.binaries) {
        const CodeSignature &s = binary.signature;
        if (!s.present) {
            lines << binary.path + dot + QStringLiteral("unsigned");
            continue;
        }
        // Comes on top of the lines below, not in place of them, so whatever could be read still
        // takes part in the comparison.
        if (s.malformed)
            lines << binary.path + dot + QStringLiteral("malformed signature");
        // Written even when the value is empty: a binary that gains a team then shows the bare
        // team line as removed and the full one as added.
        lines << binary.path + dot + QStringLiteral("team ") + s.teamId;
        lines << binary.path + dot + QStringLiteral("identifier ") + s.identifier;
        lines << binary.path + dot + QStringLiteral("cdhash ") + s.cdhash;
        lines << binary.path + dot + QStringLiteral("flags ") + s.flags.join(QStringLiteral(", "));
    }
    return lines;
}

// Only the first binary counts, which SecurityFindings treats as the main executable. No path is
// put in front, so renaming the executable alone changes nothing here. No binaries or no
// entitlements give an empty list.
QStringList entitlementLines(const SecurityReport &report)
{
    QStringList lines;
    if (report.binaries.isEmpty() || !report.binaries.first().signature.entitlements)
        return lines;
    for (const auto &[key, value] : report.binaries.first().signature.entitlements->toDictionary())
        lines << key + QLatin1Char('=') + plistText(value);
    return lines;
}

// Settings are written as yes or no in both states, so losing PIE shows as "App · PIE yes" removed
// and "App · PIE no" added. Linked libraries have no such counterpart: a new one is just one added
// line.
QStringList hardeningLines(const SecurityReport &report)
{
    QStringList lines;
    for (const BinarySecurity &b : report.binaries) {
        lines << b.path + dot + QStringLiteral("PIE ") + yesNo(b.pie);
        lines << b.path + dot + QStringLiteral("stack protector ") + yesNo(b.stackProtector);
        lines << b.path + dot + QStringLiteral("ARC ") + yesNo(b.arc);
        lines << b.path + dot + QStringLiteral("encrypted ") + yesNo(b.encrypted);
        lines << b.path + dot + QStringLiteral("__RESTRICT ") + yesNo(b.restrictSegment);
        for (const LinkedLibrary &library : b.linkedLibraries)
            lines << b.path + dot + QStringLiteral("links ") + library.installName;
    }
    return lines;
}

QStringList transportLines(const SecurityReport &report)
{
    const TransportSecurity &t = report.transport;
    QStringList lines;
    if (t.allowsArbitraryLoads)
        lines << QStringLiteral("NSAllowsArbitraryLoads");
    if (t.allowsArbitraryLoadsInWebContent)
        lines << QStringLiteral("NSAllowsArbitraryLoadsInWebContent");
    if (t.allowsArbitraryLoadsForMedia)
        lines << QStringLiteral("NSAllowsArbitraryLoadsForMedia");
    if (t.allowsLocalNetworking)
        lines << QStringLiteral("NSAllowsLocalNetworking");
    // Each exception becomes one line, such as "exception example.com · insecure HTTP ·
    // subdomains". Dropping the subdomains therefore replaces that line, while the other domains'
    // lines stay as they were.
    for (const TransportException &e : t.exceptions) {
        QStringList parts{QStringLiteral("exception ") + e.domain};
        if (e.allowsInsecureHttp)
            parts << QStringLiteral("insecure HTTP");
        if (e.includesSubdomains)
            parts << QStringLiteral("subdomains");
        if (!e.minimumTlsVersion.isEmpty())
            parts << QStringLiteral("minimum ") + e.minimumTlsVersion;
        lines << parts.join(dot);
    }
    return lines;
}

// The manifest's path leads each line, so the same category declared in the app and in a framework
// gives two lines, and moving a manifest shows its lines as removed and added.
QStringList privacyLines(const SecurityReport &report)
{
    QStringList lines;
    for (const PrivacyManifest &m : report.privacy) {
        if (m.malformed)
            lines << m.path + dot + QStringLiteral("malformed");
        if (m.tracking)
            lines << m.path + dot + QStringLiteral("tracking");
        for (const QString &domain : m.trackingDomains)
            lines << m.path + dot + QStringLiteral("tracking domain ") + domain;
        for (const CollectedDataType &data : m.collectedData)
            lines << m.path + dot + QStringLiteral("collects ") + data.type;
        for (const AccessedApi &api : m.accessedApis)
            lines << m.path + dot + QStringLiteral("uses ") + api.category;
    }
    return lines;
}

QStringList findingLines(const SecurityReport &report)
{
    QStringList lines;
    for (const SecurityFinding &f : report.findings)
        lines << f.severity + dot + f.title + dot + f.evidence;
    return lines;
}

// Items of `from` missing in `other`, once each, in `from`'s order.
QStringList missingIn(const QStringList &from, const QStringList &other)
{
    // The set makes lookups fast, while the walk over the list keeps its order. With from = a, b,
    // a, c and other = b the result is a, c.
    const QSet<QString> there(other.cbegin(), other.cend());
    QSet<QString> seen;
    QStringList result;
    for (const QString &item : from)
        if (!there.contains(item) && !seen.contains(item)) {
            seen.insert(item);
            result << item;
        }
    return result;
}

struct Builder {
    RecordComparison result;

    void list(const QString &field, const QStringList &older, const QStringList &newer)
    {
        // The same helper is run both ways. Older x, y against newer y, z gives added z and
        // removed x.
        FieldChange change{field, missingIn(newer, older), missingIn(older, newer), {}, {}};
        // Both empty means the same set of items, so a different order or repeated items alone
        // leave the part unchanged. The count is the newer list's length, repeats included.
        if (change.added.isEmpty() && change.removed.isEmpty())
            result.unchanged << FieldSame{field, static_cast<int>(newer.size())};
        else
            result.changes << change;
    }

    // Leaves added and removed empty, which is how toJson() recognises a value; list() never
    // records a change with both empty.
    void value(const QString &field, const QString &older, const QString &newer)
    {
        if (older == newer)
            result.unchanged << FieldSame{field, 1};
        else
            result.changes << FieldChange{field, {}, {}, older, newer};
    }
};

QJsonObject identity(const AnalysisRecord &record)
{
    return QJsonObject{
        {QStringLiteral("appName"), record.appName},
        {QStringLiteral("bundleId"), record.bundleId},
        {QStringLiteral("version"), record.version},
        {QStringLiteral("build"), record.build},
        {QStringLiteral("id"), record.id.toString(QUuid::WithoutBraces).toUpper()},
        {QStringLiteral("createdAt"), record.createdAt.toUTC().toString(Qt::ISODate)},
    };
}

} // namespace

namespace RecordDiff {

RecordComparison compare(const AnalysisRecord &older, const AnalysisRecord &newer)
{
    Builder b;
    b.value(QStringLiteral("version"), older.versionLabel(), newer.versionLabel());
    b.value(QStringLiteral("minimumOS"), older.minimumOS, newer.minimumOS);
    b.value(QStringLiteral("stack"), older.stackLabel, newer.stackLabel);
    b.value(QStringLiteral("fairPlay"), yesNo(older.fairPlay), yesNo(newer.fairPlay));
    b.list(QStringLiteral("architectures"), older.architectures, newer.architectures);
    b.list(QStringLiteral("sdks"), older.sdkNames, newer.sdkNames);
    b.list(QStringLiteral("frameworks"), older.frameworks, newer.frameworks);
    b.list(QStringLiteral("hosts"), older.hosts, newer.hosts);
    b.list(QStringLiteral("urls"), older.urls, newer.urls);
    b.list(QStringLiteral("permissions"), older.permissions, newer.permissions);
    b.list(QStringLiteral("urlSchemes"), older.urlSchemes, newer.urlSchemes);
    b.list(QStringLiteral("languages"), older.languages, newer.languages);

    if (older.security.has_value() != newer.security.has_value()) {
        // A record from before the report existed: nothing to compare it with, part by part.
        const auto state = [](const AnalysisRecord &r) {
            return r.security ? QStringLiteral("present") : QStringLiteral("absent");
        };
        // The two states differ by the condition above, so this is always recorded as a change,
        // from absent to present or the reverse.
        b.value(QStringLiteral("security"), state(older), state(newer));
    } else if (older.security && newer.security) {
        // Reached only when both records have a report; with neither, no security part appears at
        // all, not even as unchanged.
        const SecurityReport &o = *older.security;
        const SecurityReport &n = *newer.security;
        b.list(QStringLiteral("signing"), signingLines(o), signingLines(n));
        b.list(QStringLiteral("entitlements"), entitlementLines(o), entitlementLines(n));
        b.list(QStringLiteral("hardening"), hardeningLines(o), hardeningLines(n));
        b.list(QStringLiteral("transport"), transportLines(o), transportLines(n));
        b.list(QStringLiteral("privacy"), privacyLines(o), privacyLines(n));
        b.list(QStringLiteral("findings"), findingLines(o), findingLines(n));
    }
    return b.result;
}

// A list-like change carries "added" and "removed" (both, either may be empty); a value-like one carries
// "from" and "to". A change with neither added nor removed items is value-like.
QJsonObject toJson(const AnalysisRecord &older, const AnalysisRecord &newer, const RecordComparison &comparison)
{
    // Only the changes go into the object; the unchanged parts are left out.
    QJsonArray changes;
    for (const FieldChange &change : comparison.changes) {
        QJsonObject item{{QStringLiteral("field"), change.field}};
        if (change.added.isEmpty() && change.removed.isEmpty()) {
            item.insert(QStringLiteral("from"), change.from);
            item.insert(QStringLiteral("to"), change.to);
        } else {
            item.insert(QStringLiteral("added"), QJsonArray::fromStringList(change.added));
            item.insert(QStringLiteral("removed"), QJsonArray::fromStringList(change.removed));
        }
        changes.append(item);
    }
    return QJsonObject{
        {QStringLiteral("old"), identity(older)},
        {QStringLiteral("new"), identity(newer)},
        {QStringLiteral("changes"), changes},
    };
}

} // namespace RecordDiff
