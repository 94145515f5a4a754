/*
 * Turns an analysis record into a readable report, as an HTML file or a PDF. html() is the single
 * source of the content: it creates one Writer and passes it to the section functions, which
 * append their markup in the order they are called. The PDF export feeds that same HTML to
 * QTextDocument and prints it, so a change to a section shows up in both formats. Findings and
 * general facts take the whole record, while the later sections need a security report and run
 * only when there is one. Record text must be escaped before it joins the output.
 */
#include "engine/AnalysisReport.h"

#include "engine/SecurityText.h"

#include <QBuffer>
#include <QFileInfo>
#include <QLocale>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextDocument>

namespace {

using namespace SecurityText;

// Joins the parts of a one-line summary. Callers usually remove empty parts first, so that no
// separator is left dangling.
const QString dot = QStringLiteral(" · ");
// Deeper values of a hostile plist are cut off rather than nested without end.
constexpr int maxPlistDepth = 24;
// The inlined icon is drawn at 64 points; twice that is sharp on paper and keeps the file small.
constexpr int maxIconSide = 256;

// Every string of the record is escaped, and control characters (which HTML cannot carry) replaced.
QString esc(const QString &text)
{
    QString out;
    // Leaves an eighth more room for entities, so 80 characters reserve 90. Text with more of them
    // just makes the string grow.
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out += QLatin1String("&amp;");
            break;
        case '<':
            out += QLatin1String("&lt;");
            break;
        case '>':
            out += QLatin1String("&gt;");
            break;
        case '"':
            out += QLatin1String("&quot;");
            break;
        case '\'':
            out += QLatin1String("&#39;");
            break;
        // Lets callers pass several lines as plain text: they join with '\n' and each break comes
        // out as <br>, without their having to handle markup.
        case '\n':
            out += QLatin1String("<br>");
            break;
        case '\t':
            out += QLatin1Char(' ');
            break;
        default:
            // Catches the control characters the cases above leave, such as a carriage return, and
            // DEL. Characters beyond ASCII pass unchanged, both halves of a surrogate pair
            // included.
            out += c.unicode() < 0x20 || c.unicode() == 0x7f ? QChar(0xfffd) : c;
        }
    }
    return out;
}

// Only an empty string becomes a dash; text made of spaces stays as it is.
QString orDash(const QString &text)
{
    return text.isEmpty() ? QStringLiteral("—") : text;
}

// Embeds the picture in the markup so that the HTML file needs no image beside it. A null image or
// a failed PNG encoding both give an empty string, which html() takes as "no icon".
QString iconDataUrl(const QImage &icon)
{
    if (icon.isNull())
        return {};
    QImage image = icon;
    // Shrinks only, keeping the proportions: 1024×512 becomes 256×128, while 120×120 is embedded
    // at its own size.
    if (image.width() > maxIconSide || image.height() > maxIconSide)
        image = image.scaled(maxIconSide, maxIconSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return {};
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(png.toBase64());
}

// Builds the document. Kept within what QTextDocument lays out too (tables, headings, lists, a style
// sheet of element and class selectors), so the PDF is this same text.
class Writer {
public:
    // The document so far. The section functions also append to it directly for markup that has no
    // helper; such text does not pass through esc() by itself.
    QString out;

    void section(const QString &title) { out += QStringLiteral("<h2>%1</h2>\n").arg(esc(title)); }
    void heading(const QString &title) { out += QStringLiteral("<h3>%1</h3>\n").arg(esc(title)); }
    void none(const QString &text) { out += QStringLiteral("<p class=\"none\">%1</p>\n").arg(esc(text)); }

    // Opens a table that fact() and factHtml() put rows into. Each path that leaves a section
    // early has to call endFacts() first, or the next heading would land inside the open table.
    void beginFacts() { out += QLatin1String("<table class=\"facts\" cellspacing=\"0\" cellpadding=\"3\">\n"); }
    // `html` is markup already; everything else goes through esc().
    void factHtml(const QString &label, const QString &html)
    {
        // Label and value go into one arg() call, so a "%2" in a label taken from the record stays
        // text. The empty middle cell holds the two columns apart by a plain width attribute.
        out += QStringLiteral("<tr><th class=\"label\">%1</th><td width=\"10\"></td><td>%2</td></tr>\n").arg(esc(label), html);
    }
    // The dash is put in before escaping, so a fact with no value keeps its row and shows that the
    // value is missing.
    void fact(const QString &label, const QString &text) { factHtml(label, esc(orDash(text))); }
    void endFacts() { out += QLatin1String("</table>\n"); }

    // An empty list prints a note instead of an empty <ul>, so the section under its heading is
    // never blank.
    void list(const QStringList &items, const QString &empty = QStringLiteral("None"))
    {
        if (items.isEmpty()) {
            none(empty);
            return;
        }
        out += QLatin1String("<ul>\n");
        for (const QString &item : items)
            out += QStringLiteral("<li>%1</li>\n").arg(esc(item));
        out += QLatin1String("</ul>\n");
    }

    // Walks the value recursively and appends straight to the output, a nested container landing
    // inside the <dd> or <li> its parent has opened. Tables are not used, so nesting becomes
    // indentation.
    void plist(const PlistValue &value, int depth = 0)
    {
        // The outermost value has depth 0, so depths 0 to 24 are written and a value at depth 25
        // becomes "…". Only the value is cut: the parent still writes the key and closes its tags,
        // and the markup stays balanced.
        if (depth > maxPlistDepth) {
            out += QLatin1String("…");
            return;
        }
        switch (value.type()) {
        case PlistValue::Type::Dictionary:
            // Empty containers are spelled out as {} and [], since an empty <dl> or <ul> would
            // show nothing.
            if (value.toDictionary().isEmpty()) {
                out += QLatin1String("{}");
                break;
            }
            out += QLatin1String("<dl>");
            for (const auto &[key, item] : value.toDictionary()) {
                out += QStringLiteral("<dt>%1</dt><dd>").arg(esc(key));
                plist(item, depth + 1);
                out += QLatin1String("</dd>");
            }
            out += QLatin1String("</dl>\n");
            break;
        case PlistValue::Type::Array:
            if (value.toArray().isEmpty()) {
                out += QLatin1String("[]");
                break;
            }
            out += QLatin1String("<ul>");
            for (const PlistValue &item : value.toArray()) {
                out += QLatin1String("<li>");
                plist(item, depth + 1);
                out += QLatin1String("</li>");
            }
            out += QLatin1String("</ul>\n");
            break;
        case PlistValue::Type::Boolean:
            out += value.toBoolean() ? QLatin1String("true") : QLatin1String("false");
            break;
        case PlistValue::Type::Integer: {
            // The flag says how to read the stored bits. With it set, a stored -1 prints as
            // 18446744073709551615; without it, as -1.
            const PlistValue::Integer integer = value.toInteger();
            out += integer.isUnsigned ? QString::number(quint64(integer.value)) : QString::number(integer.value);
            break;
        }
        case PlistValue::Type::Real:
            // The default format keeps six significant digits, so 3.14159265 prints as 3.14159.
            out += QString::number(value.toReal());
            break;
        case PlistValue::Type::Date:
            // Shown in UTC, so the report reads the same whatever time zone it was made in.
            out += esc(value.toDate().toUTC().toString(Qt::ISODate));
            break;
        case PlistValue::Type::Data:
            // Gives only the size; the bytes themselves are not put into the report.
            out += QStringLiteral("%1 bytes").arg(value.toData().size());
            break;
        case PlistValue::Type::String:
            out += QStringLiteral("<code>%1</code>").arg(esc(value.toString()));
            break;
        }
    }
};

// The severity picks the colour by becoming a class name, and is also the visible text. An unknown
// one such as "critical" still reads CRITICAL, but takes the colour of "info".
QString severityBadge(const QString &severity)
{
    static const QStringList known{QStringLiteral("high"), QStringLiteral("medium"), QStringLiteral("low"),
                                   QStringLiteral("info")};
    // This word goes into the class attribute unescaped, so it has to come from the fixed list and
    // never straight from the record. The match is case-sensitive.
    const QString kind = known.contains(severity) ? severity : QStringLiteral("info");
    return QStringLiteral("<span class=\"badge %1\">&nbsp;%2&nbsp;</span>").arg(kind, esc(severity.toUpper()));
}

// The four badge classes must match the words severityBadge() knows; a severity added there
// without a rule here would be white text with no background.
const char *styleSheet = R"(
body { font-family: sans-serif; font-size: 10pt; color: #1d1d1f; background-color: #ffffff; }
h1 { font-size: 20pt; margin-top: 0; margin-bottom: 2pt; }
h2 { font-size: 14pt; margin-top: 16pt; margin-bottom: 4pt; color: #1d1d1f; border-bottom: 1px solid #d2d2d7; }
h3 { font-size: 11pt; margin-top: 10pt; margin-bottom: 2pt; color: #3a3a3c; }
p.sub { color: #6e6e73; margin-top: 0; }
p.none { color: #6e6e73; }
table.facts { border-collapse: collapse; margin-bottom: 4pt; }
th.label { text-align: left; font-weight: normal; color: #6e6e73; padding-right: 12pt; vertical-align: top; }
table.facts td { vertical-align: top; }
table.grid { border-collapse: collapse; border: 1px solid #d2d2d7; }
table.grid th { text-align: left; background-color: #f2f2f7; border: 1px solid #d2d2d7; }
table.grid td { border: 1px solid #d2d2d7; }
dl { margin-top: 0; margin-bottom: 0; }
dt { font-weight: bold; }
dd { margin-left: 16pt; }
ul { margin-top: 0; margin-bottom: 4pt; }
code { font-family: monospace; }
span.badge { font-size: 8pt; font-weight: bold; color: #ffffff; }
span.high { background-color: #d70015; }
span.medium { background-color: #c93400; }
span.low { background-color: #a05a00; }
span.info { background-color: #0058b0; }
td.evidence { color: #3a3a3c; }
)";

// Takes the whole record because it also reports a missing security report. "Not analysed" and
// "analysed, nothing found" get different notes, so a reader does not take the first for the
// second.
void findings(Writer &w, const AnalysisRecord &record)
{
    w.section(QStringLiteral("Findings"));
    if (!record.security) {
        w.none(QStringLiteral("Analyze again to see the security report"));
        return;
    }
    if (record.security->findings.isEmpty()) {
        w.none(QStringLiteral("No findings"));
        return;
    }
    w.out += QLatin1String("<table class=\"facts\" cellspacing=\"0\" cellpadding=\"3\">\n");
    for (const SecurityFinding &finding : record.security->findings) {
        // The second cell is left open so that the evidence, when there is any, can follow the
        // title below it. The cell and row are closed after that.
        w.out += QStringLiteral("<tr><td>%1</td><td><b>%2</b>").arg(severityBadge(finding.severity), esc(finding.title));
        if (!finding.evidence.isEmpty())
            w.out += QStringLiteral("<br><span style=\"color: #3a3a3c\">%1</span>").arg(esc(finding.evidence));
        w.out += QLatin1String("</td></tr>\n");
    }
    w.out += QLatin1String("</table>\n");
}

void info(Writer &w, const AnalysisRecord &record)
{
    w.section(QStringLiteral("Identity"));
    w.beginFacts();
    w.fact(QStringLiteral("Name"), record.appName);
    w.fact(QStringLiteral("Bundle ID"), record.bundleId);
    w.fact(QStringLiteral("Version"), record.versionLabel());
    // The prefix is added only to a value that exists; otherwise "iOS " alone would count as text
    // and keep the dash from appearing.
    w.fact(QStringLiteral("Minimum OS"),
           record.minimumOS.isEmpty() ? QString() : QStringLiteral("iOS ") + record.minimumOS);
    // The readable label wins and the raw stack name stands in when it is empty.
    QStringList stack{record.stackLabel.isEmpty() ? record.stack : record.stackLabel};
    if (!record.confidence.isEmpty())
        stack.append(record.confidence + QStringLiteral(" confidence"));
    // Removes the first entry when both label and name are empty. With confidence "high" the row
    // then reads "high confidence" with no separator in front, and with nothing left it shows a
    // dash.
    stack.removeAll(QString());
    w.fact(QStringLiteral("Stack"), stack.join(dot));
    if (!record.evidence.isEmpty())
        w.fact(QStringLiteral("Evidence"), record.evidence.join(QLatin1Char('\n')));
    w.fact(QStringLiteral("FairPlay"), record.fairPlay ? QStringLiteral("Encrypted") : QStringLiteral("Not encrypted"));
    w.fact(QStringLiteral("Architectures"), record.architectures.join(QStringLiteral(", ")));
    w.endFacts();

    w.section(QStringLiteral("SDKs"));
    // SDKs grouped by category take the place of the flat list. The flat names are used only when
    // there are no categories, and print "None" if they are empty too.
    if (!record.sdksByCategory.isEmpty()) {
        w.beginFacts();
        for (auto it = record.sdksByCategory.cbegin(); it != record.sdksByCategory.cend(); ++it)
            w.fact(it.key(), it.value().join(QStringLiteral(", ")));
        w.endFacts();
    } else {
        w.list(record.sdkNames);
    }

    // This order is the order of the sections in the report.
    const QList<std::pair<QString, QStringList>> lists = {
        {QStringLiteral("Frameworks"), record.frameworks},   {QStringLiteral("Hosts"), record.hosts},
        {QStringLiteral("Permissions"), record.permissions}, {QStringLiteral("URL schemes"), record.urlSchemes},
        {QStringLiteral("Languages"), record.languages},     {QStringLiteral("URLs"), record.urls},
    };
    for (const auto &[title, items] : lists) {
        w.section(title);
        w.list(items);
    }
}

void signing(Writer &w, const SecurityReport &report)
{
    w.section(QStringLiteral("Signing"));
    // With no binaries the loop below does nothing, so the note is all the section holds.
    if (report.binaries.isEmpty())
        w.none(QStringLiteral("No binaries read"));
    for (const BinarySecurity &binary : report.binaries) {
        const CodeSignature &signature = binary.signature;
        w.heading(binary.path);
        w.beginFacts();
        // An unsigned binary gets one row and nothing more. The table is closed here because the
        // continue skips the endFacts() at the end of the loop.
        if (!signature.present) {
            w.fact(QStringLiteral("Signature"), QStringLiteral("Not signed"));
            w.endFacts();
            continue;
        }
        // A malformed signature does not end the entry: the rows below still show whatever fields
        // are filled, with dashes for the empty ones.
        if (signature.malformed)
            w.fact(QStringLiteral("Signature"), QStringLiteral("Malformed"));
        w.fact(QStringLiteral("Identifier"), signature.identifier);
        w.fact(QStringLiteral("Team ID"), signature.teamId);
        w.fact(QStringLiteral("CDHash"), signature.cdhash);
        // A version of 0 is left out, and others print in hexadecimal: hash type "sha256" with
        // version 132352 gives "sha256 · version 0x20500". The separator is added only when a hash
        // type comes before it.
        QString hash = signature.hashType;
        if (signature.version)
            hash += (hash.isEmpty() ? QString() : dot) + QStringLiteral("version 0x") +
                    QString::number(signature.version, 16);
        w.fact(QStringLiteral("Hash type"), hash);
        w.fact(QStringLiteral("Flags"),
               signature.flags.isEmpty() ? QStringLiteral("none") : signature.flags.join(QStringLiteral(", ")));
        // Labels go by position: index 0 is "Signer", index 1 is "Certificate 2". Sorting the list
        // would therefore name the wrong certificate as signer.
        for (int i = 0; i < signature.certificates.size(); ++i) {
            const SigningCertificate &certificate = signature.certificates[i];
            QStringList parts{certificate.commonName, certificate.organization};
            // Common name and organization may each be empty, and removing blanks avoids a stray
            // separator. The '\n' below becomes a line break in the cell.
            parts.removeAll(QString());
            w.fact(i == 0 ? QStringLiteral("Signer") : QStringLiteral("Certificate %1").arg(i + 1),
                   parts.join(dot) + QStringLiteral("\nissued by ") + certificate.issuer +
                       QStringLiteral(", valid ") + dateText(certificate.notBefore) + QStringLiteral(" to ") +
                       dateText(certificate.notAfter));
        }
        // Three states: no value means the pages were not checked, which must not read as a
        // mismatch. The value may be dereferenced only after that first test.
        w.fact(QStringLiteral("Code pages"), !signature.pagesMatch ? QStringLiteral("not checked")
                                             : *signature.pagesMatch
                                                 ? QStringLiteral("match their hashes")
                                                 : QStringLiteral("do not match their hashes"));
        w.endFacts();
    }
}

void entitlements(Writer &w, const SecurityReport &report)
{
    w.section(QStringLiteral("Entitlements"));
    // Set once a binary has entitlements, since those without are skipped with no heading. An
    // empty dictionary still counts and prints {}.
    bool any = false;
    for (const BinarySecurity &binary : report.binaries) {
        if (!binary.signature.entitlements)
            continue;
        any = true;
        w.heading(binary.path);
        w.plist(*binary.signature.entitlements);
    }
    if (!any)
        w.none(QStringLiteral("No entitlements"));
}

void provisioning(Writer &w, const SecurityReport &report)
{
    w.section(QStringLiteral("Provisioning"));
    // No profile and a malformed profile are told apart: the first gets a note, the second a
    // single row and no further details.
    if (!report.profile) {
        w.none(QStringLiteral("No provisioning profile"));
        return;
    }
    const ProvisioningProfile &profile = *report.profile;
    w.beginFacts();
    if (profile.malformed) {
        w.fact(QStringLiteral("Profile"), QStringLiteral("Malformed"));
        w.endFacts();
        return;
    }
    w.fact(QStringLiteral("Name"), profile.name);
    w.fact(QStringLiteral("Kind"), profile.kind);
    w.fact(QStringLiteral("App ID name"), profile.appIdName);
    QStringList team{profile.teamName, profile.teamId};
    team.removeAll(QString());
    w.fact(QStringLiteral("Team"), team.join(dot));
    w.fact(QStringLiteral("Created"), dateText(profile.created));
    w.fact(QStringLiteral("Expires"), dateText(profile.expires));
    // Always written as a number, so a profile without devices shows 0 rather than a dash.
    w.fact(QStringLiteral("Devices"), QString::number(profile.deviceCount));
    // One row per certificate, all under the same label; no certificates means no row.
    for (const QString &subject : profile.certificateSubjects)
        w.fact(QStringLiteral("Certificate"), subject);
    w.endFacts();
    // Comes after endFacts() because the heading and nested lists belong outside the table.
    if (profile.entitlements) {
        w.heading(QStringLiteral("Profile entitlements"));
        w.plist(*profile.entitlements);
    }
}

void hardening(Writer &w, const SecurityReport &report)
{
    w.section(QStringLiteral("Hardening"));
    if (report.binaries.isEmpty()) {
        w.none(QStringLiteral("No binaries read"));
        return;
    }
    w.out += QLatin1String("<table class=\"grid\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\">\n<tr>");
    // These eight titles and the eight cells built below are matched by position only, so a column
    // has to be added or moved in both places.
    for (const char *title : {"Binary", "PIE", "Stack protector", "ARC", "Encrypted", "Restrict", "Build", "Libraries"})
        w.out += QStringLiteral("<th>%1</th>").arg(QLatin1String(title));
    w.out += QLatin1String("</tr>\n");
    for (const BinarySecurity &binary : report.binaries) {
        // The dash covers binaries with no build information; the row still needs a cell for this
        // column.
        QString build = QStringLiteral("—");
        if (binary.build)
            build = QStringLiteral("%1 %2, SDK %3").arg(binary.build->platform, binary.build->minimumOS, binary.build->sdk);
        w.out += QLatin1String("<tr>");
        for (const QString &text :
             {binary.path, yesNo(binary.pie), yesNo(binary.stackProtector), yesNo(binary.arc), yesNo(binary.encrypted),
              yesNo(binary.restrictSegment), build, QString::number(binary.linkedLibraries.size())})
            w.out += QStringLiteral("<td>%1</td>").arg(esc(text));
        w.out += QLatin1String("</tr>\n");
    }
    w.out += QLatin1String("</table>\n");
    // A second pass, since the lists can only follow the closed table. Binaries with neither
    // libraries nor rpaths are skipped, so the list below always has at least one line.
    for (const BinarySecurity &binary : report.binaries) {
        if (binary.linkedLibraries.isEmpty() && binary.rpaths.isEmpty())
            continue;
        w.heading(QStringLiteral("Libraries of ") + binary.path);
        QStringList lines;
        for (const LinkedLibrary &library : binary.linkedLibraries) {
            // Kinds go in brackets after the name: two kinds a and b give "name (a, b)", and a
            // library with none shows its name alone.
            const QStringList kinds = libraryKinds(library);
            lines.append(kinds.isEmpty() ? library.installName
                                         : library.installName + QStringLiteral(" (") +
                                               kinds.join(QStringLiteral(", ")) + QLatin1Char(')'));
        }
        // Search paths share the list with the libraries and come last, with a prefix to tell them
        // apart.
        for (const QString &rpath : binary.rpaths)
            lines.append(QStringLiteral("rpath ") + rpath);
        w.list(lines);
    }
}

void transport(Writer &w, const SecurityReport &report)
{
    const TransportSecurity &transport = report.transport;
    const auto allowed = [](bool value) { return value ? QStringLiteral("Allowed") : QStringLiteral("Not allowed"); };
    w.section(QStringLiteral("Transport security"));
    w.beginFacts();
    w.fact(QStringLiteral("Arbitrary loads"), allowed(transport.allowsArbitraryLoads));
    w.fact(QStringLiteral("In web content"), allowed(transport.allowsArbitraryLoadsInWebContent));
    w.fact(QStringLiteral("For media"), allowed(transport.allowsArbitraryLoadsForMedia));
    w.fact(QStringLiteral("Local networking"), allowed(transport.allowsLocalNetworking));
    // One row per exception, labelled with its domain. The first part is always there, so the
    // value is never empty: an exception with all three reads "insecure HTTP allowed · includes
    // subdomains · minimum TLSv1.2".
    for (const TransportException &exception : transport.exceptions) {
        QStringList parts{exception.allowsInsecureHttp ? QStringLiteral("insecure HTTP allowed")
                                                       : QStringLiteral("HTTPS only")};
        if (exception.includesSubdomains)
            parts.append(QStringLiteral("includes subdomains"));
        if (!exception.minimumTlsVersion.isEmpty())
            parts.append(QStringLiteral("minimum ") + exception.minimumTlsVersion);
        w.fact(exception.domain, parts.join(dot));
    }
    w.endFacts();
}

void privacy(Writer &w, const SecurityReport &report)
{
    w.section(QStringLiteral("Privacy"));
    if (report.privacy.isEmpty())
        w.none(QStringLiteral("No privacy manifests"));
    for (const PrivacyManifest &manifest : report.privacy) {
        w.heading(manifest.path);
        w.beginFacts();
        // A malformed manifest shows just that and closes its table before going on to the next
        // one.
        if (manifest.malformed) {
            w.fact(QStringLiteral("Manifest"), QStringLiteral("Malformed"));
            w.endFacts();
            continue;
        }
        w.fact(QStringLiteral("Tracking"), yesNo(manifest.tracking));
        // Left out when there are no domains, unlike the rows that show a dash. Each domain gets a
        // line of its own.
        if (!manifest.trackingDomains.isEmpty())
            w.fact(QStringLiteral("Tracking domains"), manifest.trackingDomains.join(QLatin1Char('\n')));
        // Each data type becomes one row: its short name, then "linked" and "tracking" where they
        // apply, then its purposes joined by commas as a single last part.
        for (const CollectedDataType &data : manifest.collectedData) {
            QStringList parts{shortName(data.type)};
            if (data.linked)
                parts.append(QStringLiteral("linked"));
            if (data.tracking)
                parts.append(QStringLiteral("tracking"));
            QStringList purposes;
            for (const QString &purpose : data.purposes)
                purposes.append(shortName(purpose));
            if (!purposes.isEmpty())
                parts.append(purposes.join(QStringLiteral(", ")));
            w.fact(QStringLiteral("Collects"), parts.join(dot));
        }
        // An access declared without reasons keeps its row and says "no reason", so the gap is
        // visible in the report.
        for (const AccessedApi &api : manifest.accessedApis)
            w.fact(QStringLiteral("Accesses"),
                   shortName(api.category) + QStringLiteral(": ") +
                       (api.reasons.isEmpty() ? QStringLiteral("no reason") : api.reasons.join(QStringLiteral(", "))));
        w.endFacts();
    }
}

// Shared by the page title, the top heading and the PDF's title, which therefore always agree.
QString titleOf(const AnalysisRecord &record)
{
    return record.appName.isEmpty() ? QStringLiteral("Analysis report") : record.appName;
}

// Names only the file, not its folder. Both texts go into one arg() call, so a "%2" in the file
// name is left alone.
AppError writeError(const QString &path, const QString &reason)
{
    return AppError::zentrope(1, QStringLiteral("Could not write the report to “%1”: %2")
                                     .arg(QFileInfo(path).fileName(), reason));
}

} // namespace

namespace AnalysisReport {

QByteArray html(const AnalysisRecord &record, const QImage &icon)
{
    Writer w;
    // The title and the style sheet are filled in together, so a "%2" in an app name cannot pull
    // the style sheet into the title.
    w.out += QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                            "<title>%1</title>\n<style>%2</style>\n</head>\n<body>\n")
                 .arg(esc(titleOf(record)), QLatin1String(styleSheet));

    // Header: the icon beside the name and bundle id.
    w.out += QLatin1String("<table cellspacing=\"0\" cellpadding=\"0\"><tr>");
    // Without an icon the spacer cell is left out as well, and the name starts at the left edge.
    if (const QString url = iconDataUrl(icon); !url.isEmpty())
        w.out += QStringLiteral("<td style=\"vertical-align: middle\">"
                                "<img src=\"%1\" width=\"64\" height=\"64\" alt=\"\"></td><td width=\"12\"></td>")
                     .arg(url);
    w.out += QStringLiteral("<td style=\"vertical-align: middle\"><h1>%1</h1><p class=\"sub\">%2</p></td></tr></table>\n")
                 .arg(esc(titleOf(record)), esc(record.bundleId));
    // Builds a line such as "v2.4.1 (817) · analyzed 2024-05-01 10:30 UTC · App.ipa". Each part
    // may be missing, and an empty version label is removed before joining.
    QStringList facts{record.versionLabel()};
    if (record.createdAt.isValid())
        facts.append(QStringLiteral("analyzed ") +
                     record.createdAt.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'")));
    // Keeps the file name only, so the folders on the user's disk do not end up in a report that
    // may be passed on.
    if (!record.ipaPath.isEmpty())
        facts.append(QFileInfo(record.ipaPath).fileName());
    facts.removeAll(QString());
    w.out += QStringLiteral("<p class=\"sub\">%1</p>\n").arg(esc(facts.join(dot)));

    findings(w, record);
    info(w, record);
    // The functions in this branch take the report by reference and do not check for its absence,
    // so this test has to come before them.
    if (record.security) {
        const SecurityReport &report = *record.security;
        signing(w, report);
        entitlements(w, report);
        provisioning(w, report);
        hardening(w, report);
        transport(w, report);
        privacy(w, report);
    } else {
        w.section(QStringLiteral("Security"));
        w.none(QStringLiteral("Analyze again to see the security report"));
    }
    w.out += QLatin1String("</body>\n</html>\n");
    // The bytes must be UTF-8, as the charset declared in the head says.
    return w.out.toUtf8();
}

Expected<void> writeHtml(const AnalysisRecord &record, const QImage &icon, const QString &path)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return writeError(path, file.errorString());
    // Built only after the file has opened, so a path that cannot be written fails before any work
    // is done.
    const QByteArray bytes = html(record, icon);
    // A short write skips the commit, and an uncommitted QSaveFile discards its data when it goes
    // out of scope.
    if (file.write(bytes) != bytes.size() || !file.commit())
        return writeError(path, file.errorString());
    return {};
}

Expected<void> writePdf(const AnalysisRecord &record, const QImage &icon, const QString &path,
                        const QPageSize &pageSize)
{
    // QSaveFile writes beside `path` and renames into place on commit: a failed export leaves no
    // half-written file and keeps an earlier report.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return writeError(path, file.errorString());
    {
        // The block ends the lives of the document and the writer before the file is checked and
        // committed, so nothing can still write to the device after that point.
        QPdfWriter writer(&file);
        writer.setPageSize(pageSize);
        writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
        writer.setTitle(titleOf(record));
        writer.setCreator(QStringLiteral("IPA Quorval"));
        // Points: the document lays out as on a screen and print() scales it to the page.
        writer.setResolution(96);

        QTextDocument document;
        document.setDocumentMargin(0);
        // Decodes the very bytes the HTML export writes, so the two formats cannot drift apart.
        document.setHtml(QString::fromUtf8(html(record, icon)));
        document.print(&writer);
    }
    // print() returns nothing, so the file itself has to tell whether it worked: an error on it,
    // or a size of zero, counts as failure.
    if (file.error() != QFileDevice::NoError || file.size() == 0) {
        // The reason is copied before cancelWriting(), which puts an error text of its own on the
        // file.
        const QString reason = file.error() != QFileDevice::NoError ? file.errorString()
                                                                    : QStringLiteral("nothing was written");
        file.cancelWriting();
        return writeError(path, reason);
    }
    if (!file.commit())
        return writeError(path, file.errorString());
    return {};
}

// Letter only where the default locale uses US measurements; all others get A4, the UK's imperial
// system included.
QPageSize localePageSize()
{
    return QPageSize(QLocale().measurementSystem() == QLocale::ImperialUSSystem ? QPageSize::Letter
                                                                                : QPageSize::A4);
}

} // namespace AnalysisReport
