/*
 * Collects the web addresses and host names found in a bundle's text-like files. scanHosts() picks
 * candidate files by name, has urlsInFile() search them in parallel, then cleans, filters and
 * de-duplicates the matches in candidate order. Property lists are parsed and flattened to their
 * strings first; other files are searched as raw bytes. Hosts are extracted last, from the URLs
 * that survived the filter. Limits on file count, file size, URL length and number of URLs bound
 * the work and the result.
 */
#include "HostScanner.h"

#include "formats/PlistReader.h"
#include "platform/Parallel.h"

#include <QSet>

#include <array>
#include <cstring>

namespace HostScanner {

namespace {

const QStringList scannedExtensions = {QStringLiteral("plist"), QStringLiteral("json"), QStringLiteral("xml"),
                                       QStringLiteral("js"),    QStringLiteral("html"), QStringLiteral("txt"),
                                       QStringLiteral("config")};

// Lookup table for the bytes that may continue a URL. Bytes of 0x80 and above are not in it, so
// non-ASCII text, spaces, quotes and angle brackets end a match.
constexpr std::array<bool, 256> urlCharacters = [] {
    std::array<bool, 256> table{};
    for (int c = 'a'; c <= 'z'; ++c)
        table[c] = true;
    for (int c = 'A'; c <= 'Z'; ++c)
        table[c] = true;
    for (int c = '0'; c <= '9'; ++c)
        table[c] = true;
    for (const char c : std::string_view("._~:/?#[]@!$&'()*+,;=%-"))
        table[static_cast<unsigned char>(c)] = true;
    return table;
}();

QString lastComponentExtension(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QStringView name = QStringView(path).mid(slash + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot does not start an extension and a trailing dot ends in none: "x/Info.plist"
    // gives "plist", while ".plist" and "name." give nothing. Looking only behind the last slash
    // keeps dots in folder names out of it.
    if (dot <= 0 || dot == name.size() - 1)
        return {};
    return name.mid(dot + 1).toString();
}

bool isCandidate(const QString &relative)
{
    // The path is lowered once, so the comparisons below need lower-case text. The
    // "googleservice-info" test looks at the whole path, folder names included.
    const QString lower = relative.toLower();
    return scannedExtensions.contains(lastComponentExtension(lower)) ||
           lower.contains(QLatin1String("googleservice-info")) || lower.endsWith(QLatin1String("app.config"));
}

bool isHex(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// Percent signs must introduce two hex digits.
bool validPercentEscapes(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('%')) {
            // The length test comes first so that the two digits can be read. "%2F" passes, while
            // "%2" at the end of the text and "%zz" are rejected.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))
                return false;
        }
    }
    return true;
}

} // namespace

QList<QByteArray> urlsInFile(const BundleFiles &app, const QString &relative)
{
    QList<QByteArray> matches;
    const std::optional<std::int64_t> size = app.fileSize(relative);
    if (!size || *size >= sizeLimit)
        return matches;
    // Reads no more than the limit. If that many bytes come back, the file reached the limit after
    // its size was asked, and it is skipped instead of being searched in part.
    const std::optional<QByteArray> bytes = app.read(relative, sizeLimit);
    if (!bytes || bytes->size() >= sizeLimit)
        return matches;
    if (relative.toLower().endsWith(QLatin1String("plist"))) {
        // Parsing reaches strings that a search of the raw bytes could miss, such as UTF-16 text
        // in a binary plist. A plist that does not parse is searched as raw bytes below.
        if (const std::optional<PlistValue> value = PlistReader::parse(*bytes)) {
            // The newline is not a URL character, so addresses in neighbouring strings cannot run
            // together.
            findUrls(flatten(*value).join(QLatin1Char('\n')).toUtf8(), matches);
            return matches;
        }
    }
    findUrls(*bytes, matches);
    return matches;
}

// Entries must be lower case, because scanHosts() looks for them in lowered URLs.
const QStringList &defaultIgnoredDomains()
{
    static const QStringList domains = {QStringLiteral("apple.com"),     QStringLiteral("icloud.com"),
                                        QStringLiteral("mzstatic.com"),  QStringLiteral("github.com"),
                                        QStringLiteral("wikipedia.org"), QStringLiteral("w3.org"),
                                        QStringLiteral("unicode.org")};
    return domains;
}

// Appends to `matches` without clearing it. memchr jumps from one "h" to the next, and a failed
// attempt moves on by a single byte, so a URL starting just after a false start is still found.
// The scheme is matched in lower case only.
void findUrls(QByteArrayView text, QList<QByteArray> &matches)
{
    const char *data = text.data();
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i + 8 <= n) {
        const void *h = std::memchr(data + i, 'h', static_cast<size_t>(n - i));
        if (!h)
            break;
        i = static_cast<const char *>(h) - data;
        if (i + 8 > n || std::memcmp(data + i, "http", 4) != 0) {
            ++i;
            continue;
        }
        qsizetype k = i + 4;
        if (k + 4 <= n && std::memcmp(data + k, "s://", 4) == 0)
            k += 4;
        else if (k + 3 <= n && std::memcmp(data + k, "://", 3) == 0)
            k += 3;
        else {
            ++i;
            continue;
        }
        qsizetype end = k;
        while (end < n && urlCharacters[static_cast<unsigned char>(data[end])])
            ++end;
        if (end == k) {
            ++i;
            continue;
        }
        matches.append(QByteArray(data + i, end - i));
        // Continues after the match, so an address embedded in another one's query is not reported
        // separately.
        i = end;
    }
}

// Collects string values only: dictionary keys, numbers and other types are dropped. The stack
// holds pointers into `value`, which must stay unchanged meanwhile.
QStringList flatten(const PlistValue &value)
{
    QStringList out;
    // Iterative, so a deeply nested list cannot exhaust the stack.
    QList<const PlistValue *> stack{&value};
    while (!stack.isEmpty()) {
        const PlistValue *v = stack.takeLast();
        switch (v->type()) {
        case PlistValue::Type::String:
            out.append(v->toString());
            break;
        case PlistValue::Type::Array: {
            const auto &array = v->toArray();
            // Children are pushed in reverse because the stack is popped from its end. The list
            // [a, [b, c], d] therefore comes out as a, b, c, d.
            for (auto it = array.crbegin(); it != array.crend(); ++it)
                stack.append(&*it);
            break;
        }
        case PlistValue::Type::Dictionary: {
            const auto &dict = v->toDictionary();
            for (auto it = dict.crbegin(); it != dict.crend(); ++it)
                stack.append(&it->second);
            break;
        }
        default:
            break;
        }
    }
    return out;
}

std::optional<QString> tidy(QStringView text)
{
    static const QString trailing = QStringLiteral(";,)]}>'\"");
    qsizetype end = text.size();
    while (end > 0 && trailing.contains(text[end - 1]))
        --end;
    const QStringView cleaned = text.left(end);
    if (!cleaned.startsWith(QLatin1String("http")) || cleaned.size() >= maxUrlLength)
        return std::nullopt;
    return cleaned.toString();
}

// Compares without regard to case but keeps the first spelling and the order: "A.com", "b.com",
// "a.com" gives "A.com", "b.com". Empty strings are left out.
QStringList unique(const QStringList &list)
{
    QStringList out;
    QSet<QString> seen;
    for (const QString &s : list) {
        if (s.isEmpty())
            continue;
        const QString key = s.toLower();
        if (seen.contains(key))
            continue;
        seen.insert(key);
        out.append(s);
    }
    return out;
}

std::optional<QString> hostOf(QStringView url)
{
    const qsizetype schemeEnd = url.indexOf(QLatin1String("://"));
    if (schemeEnd <= 0)
        return std::nullopt;
    for (qsizetype i = 0; i < schemeEnd; ++i) {
        const QChar c = url[i];
        const bool letter = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                            (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
        const bool other = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('+') ||
                           c == QLatin1Char('-') || c == QLatin1Char('.');
        // The first character of a scheme must be a letter; digits, "+", "-" and "." are allowed
        // after it.
        if (!letter && !(i > 0 && other))
            return std::nullopt;
    }
    const QStringView rest = url.mid(schemeEnd + 3);
    qsizetype authorityEnd = 0;
    while (authorityEnd < rest.size() && rest[authorityEnd] != QLatin1Char('/') &&
           rest[authorityEnd] != QLatin1Char('?') && rest[authorityEnd] != QLatin1Char('#'))
        ++authorityEnd;
    const QStringView authority = rest.left(authorityEnd);
    const QStringView tail = rest.mid(authorityEnd);

    // Square brackets belong only around an IP literal host; a second "#" cannot follow the fragment mark.
    if (tail.contains(QLatin1Char('[')) || tail.contains(QLatin1Char(']')) || !validPercentEscapes(url))
        return std::nullopt;
    const qsizetype fragment = tail.indexOf(QLatin1Char('#'));
    if (fragment >= 0 && tail.mid(fragment + 1).contains(QLatin1Char('#')))
        return std::nullopt;

    // The last "@" separates the user part, so an earlier one counts as part of the user name.
    // Without any, `at` is -1 and mid(0) below takes the whole authority.
    const qsizetype at = authority.lastIndexOf(QLatin1Char('@'));
    const QStringView userInfo = at >= 0 ? authority.left(at) : QStringView();
    if (userInfo.contains(QLatin1Char('[')) || userInfo.contains(QLatin1Char(']')))
        return std::nullopt;
    const QStringView hostPort = authority.mid(at + 1);

    QStringView host;
    QStringView port;
    if (hostPort.startsWith(QLatin1Char('['))) {
        const qsizetype close = hostPort.indexOf(QLatin1Char(']'));
        if (close < 0)
            return std::nullopt;
        // The brackets are dropped: "[::1]:443" gives the host "::1" and the port "443".
        host = hostPort.mid(1, close - 1);
        const QStringView after = hostPort.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(QLatin1Char(':')))
                return std::nullopt;
            port = after.mid(1);
        }
        if (host.contains(QLatin1Char('[')))
            return std::nullopt;
    } else {
        if (hostPort.contains(QLatin1Char('[')) || hostPort.contains(QLatin1Char(']')))
            return std::nullopt;
        const qsizetype colon = hostPort.lastIndexOf(QLatin1Char(':'));
        host = colon >= 0 ? hostPort.left(colon) : hostPort;
        port = colon >= 0 ? hostPort.mid(colon + 1) : QStringView();
        // A colon left after cutting off the port means several colons without brackets, as in a
        // bare IPv6 address, where host and port cannot be told apart.
        if (host.contains(QLatin1Char(':')))
            return std::nullopt;
    }
    // An empty port passes, so "host:" is accepted. The number's range is not examined.
    for (const QChar c : port) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    if (host.isEmpty())
        return std::nullopt;
    return host.toString();
}

Result scanHosts(const BundleFiles &app, const QStringList &rels, const QStringList &ignoredDomains)
{
    QStringList candidates;
    for (const QString &relative : rels) {
        if (candidates.size() >= maxFiles)
            break;
        if (isCandidate(relative))
            candidates.append(relative); // counts towards the cap whether or not it can be read
    }

    // Files are read and searched on several threads; their matches are joined in candidate order.
    QList<QList<QByteArray>> perFile(candidates.size());
    Parallel::forSlices(candidates.size(), 64, [&](qsizetype from, qsizetype to) {
        for (qsizetype i = from; i < to; ++i)
            perFile[i] = urlsInFile(app, candidates[i]);
    });
    QList<QByteArray> matches;
    for (const QList<QByteArray> &found : perFile)
        matches += found;

    QStringList kept;
    for (const QByteArray &match : matches) {
        // Matches consist of ASCII characters only, so reading them as Latin-1 loses nothing.
        const std::optional<QString> cleaned = tidy(QString::fromLatin1(match));
        if (!cleaned)
            continue;
        const QString lower = cleaned->toLower();
        bool ignored = false;
        for (const QString &domain : ignoredDomains) {
            if (lower.contains(domain)) {
                ignored = true;
                break;
            }
        }
        if (!ignored)
            kept.append(*cleaned);
    }

    Result result;
    const QStringList urls = unique(kept);
    QStringList hosts;
    // Hosts are taken from the full list, before it is cut to maxUrls, so the cap on URLs costs no
    // hosts. A URL without a usable host still stays in the URL list.
    for (const QString &url : urls) {
        if (const std::optional<QString> host = hostOf(url))
            hosts.append(*host);
    }
    result.hosts = unique(hosts);
    result.urls = urls.mid(0, maxUrls);
    return result;
}

} // namespace HostScanner
