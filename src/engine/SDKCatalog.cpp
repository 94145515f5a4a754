/*
 * Recognises SDKs and the technology an app is built with by looking for fixed lower-case tokens
 * as plain substrings. match joins the haystacks into one lower-cased text and returns the
 * catalogue entries that have a token in it. detectStack takes such hits together with a text,
 * tries a short ordered rule list, and falls back to a native answer built from system framework
 * names. Both search through SearchText, but detectStack uses its text as it comes, so the caller
 * has to pass it in lower case.
 */
#include "SDKCatalog.h"

#include <QSet>

#include <algorithm>
#include <cstring>

#include <initializer_list>

namespace SDKCatalog {

namespace {

// Tokens have to be lower-case ASCII: match lower-cases the haystacks but not the tokens, so a
// capital letter here could not be found.
SDKSignature signature(const char *id, const char *name, const char *category,
                       std::initializer_list<const char *> tokens)
{
    SDKSignature result{QString::fromUtf8(id), QString::fromUtf8(name), QString::fromUtf8(category), {}};
    for (const char *token : tokens)
        result.tokens.append(QString::fromUtf8(token));
    return result;
}

// Tokens of one entry are alternatives, and one is enough for a hit. The category "engine" has a
// meaning beyond display: detectStack picks hits by it and compares their ids with the rules, so
// renaming either affects stack detection.
QList<SDKSignature> buildCatalogue()
{
    // The order is the order of results; ids are stable and stored in records.
    return {
        signature("flutter", "Flutter", "engine", {"flutter.framework", "kernel_blob.bin", "flutter_assets"}),
        signature(
            "react-native", "React Native", "engine",
            {"react.framework", "reactnative", "hermes.framework", "libhermes", "hermesvm", "rctbridge"}),
        signature("expo", "Expo", "engine",
                  {"exupdates", "exponent", "expo-modules", "exposdk", "expomodulescore", "expo.plist"}),
        signature("unity", "Unity", "engine", {"unityframework", "libil2cpp", "global-metadata.dat"}),
        signature("godot", "Godot", "engine", {"libgodot", "godot.framework"}),
        signature("unreal", "Unreal Engine", "engine", {"unrealengine", "libunreal"}),
        signature("cordova", "Cordova", "engine", {"cordova", "cdvviewcontroller"}),
        signature("capacitor", "Capacitor", "engine", {"capacitor.framework", "capacitorcordova"}),
        signature("xamarin", "Xamarin", "engine", {"xamarin.ios", "libmonosgen"}),
        signature("maui", ".NET MAUI", "engine", {"microsoft.ios", "maui"}),
        signature("firebase-core", "Firebase", "analytics",
                  {"firebasecore", "firebase.framework", "firebaseinstallations", "googleservice-info"}),
        signature("firebase-analytics", "Firebase Analytics", "analytics", {"firebaseanalytics"}),
        signature("firebase-crashlytics", "Firebase Crashlytics", "crash",
                  {"firebasecrashlytics", "crashlytics"}),
        signature("firebase-messaging", "Firebase Cloud Messaging", "push", {"firebasemessaging"}),
        signature("google-signin", "Google Sign-In", "auth", {"googlesignin"}),
        signature("google-maps", "Google Maps", "maps", {"googlemaps"}),
        signature("google-ads", "AdMob", "ads", {"googlemobileads", "googleads"}),
        signature("appsflyer", "AppsFlyer", "attribution", {"appsflyer"}),
        signature("adjust", "Adjust", "attribution", {"adjustsdk", "adjustsigsdk", "adjust.framework"}),
        signature("branch", "Branch", "attribution", {"branchsdk", "branch.framework"}),
        signature("amplitude", "Amplitude", "analytics", {"amplitude"}),
        signature("mixpanel", "Mixpanel", "analytics", {"mixpanel"}),
        signature("segment", "Segment", "analytics", {"analytics.framework", "segment"}),
        signature("sentry", "Sentry", "crash", {"sentry.framework", "sentrycocoa", "libsentry"}),
        signature("datadog", "Datadog", "analytics", {"datadog"}),
        signature("onesignal", "OneSignal", "push", {"onesignal"}),
        signature("braze", "Braze", "push", {"appboy", "braze"}),
        signature("facebook-core", "Facebook / Meta SDK", "social",
                  {"fbsdkcorekit", "facebookcore", "fbsdk"}),
        signature("applovin", "AppLovin", "ads", {"applovin"}),
        signature("unity-ads", "Unity Ads", "ads", {"unityads"}),
        signature("ironsource", "ironSource", "ads", {"ironsource"}),
        signature("pangle", "Pangle", "ads", {"pangle", "badsdk"}),
        signature("stripe", "Stripe", "payments", {"stripe.framework", "stripecore"}),
        signature("revenuecat", "RevenueCat", "payments",
                  {"purchases.framework", "revenuecat", "purchaseshybridcommon"}),
        signature("paypal", "PayPal", "payments", {"paypal"}),
        signature("braintree", "Braintree", "payments", {"braintree"}),
        signature("mapbox", "Mapbox", "maps", {"mapbox"}),
        signature("alamofire", "Alamofire", "networking", {"alamofire"}),
        signature("lottie", "Lottie", "ui", {"lottie"}),
        signature("sdwebimage", "SDWebImage", "media", {"sdwebimage"}),
        signature("grpc", "gRPC", "networking", {"grpc"}),
        signature("intercom", "Intercom", "other", {"intercom"}),
        signature("statsig", "Statsig", "other", {"statsig"}),
        signature("sqlite", "SQLite", "other", {"sqlite3", "sqlcipher"}),
    };
}

// Ties an engine to the answer detectStack gives for it. The token list is a view of an array that
// lives as long as the static table; copying a rule does not copy its tokens, so rules should not
// be built from temporaries.
struct StackRule {
    // Equals the id of a catalogue entry, since detectStack looks it up among the engine hits.
    const char *id;
    std::initializer_list<const char *> tokens;
    const char *label;
    // Fixed text for the rule, the same whichever token or hit made it apply.
    const char *evidence;
};

// First match wins: Expo apps also carry React Native, so Expo is tested before it.
const StackRule stackRules[] = {
    {"flutter",
     {"flutter.framework", "kernel_blob.bin", "flutter_assets"},
     "Flutter",
     "Flutter.framework / flutter_assets"},
    {"expo", {"expomodulescore", "exupdates", "expo.plist"}, "Expo (React Native)", "Expo modules"},
    {"react-native",
     {"reactnative", "hermes.framework", "libhermes", "hermesvm", "main.jsbundle"},
     "React Native",
     "React Native / Hermes"},
    {"unity", {"unityframework", "libil2cpp", "global-metadata.dat"}, "Unity", "UnityFramework"},
    {"capacitor", {"capacitor.framework"}, "Capacitor", "Capacitor.framework"},
};

// The joined text of a large app runs to several megabytes and is searched for about a hundred tokens.
// The tokens are ASCII, and in UTF-8 an ASCII byte never occurs inside a multi-byte character, so a byte
// search over the UTF-8 form finds exactly the code-point matches; memmem does it several times faster
// than a QString search.
class SearchText {
public:
    // Keeps the case of the text. Callers with mixed-case input need joinedLowerCase instead.
    explicit SearchText(const QString &text) : m_bytes(text.toUtf8()) {}

    // The haystacks joined by line feeds and lower-cased. Lower-casing maps each code point on its own,
    // so doing it per haystack gives the same text; most paths are ASCII, which skips QString::toLower,
    // the slowest step by far.
    static SearchText joinedLowerCase(const QStringList &haystacks)
    {
        SearchText result;
        QByteArray &bytes = result.m_bytes;
        for (qsizetype i = 0; i < haystacks.size(); ++i) {
            // The separator keeps a token from matching across two haystacks: "libun" followed by
            // "real" becomes "libun\nreal", which does not contain "libunreal".
            if (i > 0)
                bytes.append('\n');
            const QString &haystack = haystacks[i];
            // An empty haystack passes as ASCII and adds no bytes, though its separator is still
            // written.
            const bool ascii =
                std::all_of(haystack.cbegin(), haystack.cend(), [](QChar c) { return c.unicode() < 0x80; });
            if (!ascii) {
                bytes.append(haystack.toLower().toUtf8());
                continue;
            }
            // ASCII takes one byte per UTF-16 unit, so the haystack's length is exactly the room
            // needed. The resize has to come before data() is taken, as it may move the buffer.
            const qsizetype start = bytes.size();
            bytes.resize(start + haystack.size());
            std::transform(haystack.cbegin(), haystack.cend(), bytes.data() + start, [](QChar c) {
                const char16_t unit = c.unicode();
                // Upper and lower case lie 32 apart in ASCII: 'A' is 65 and becomes 97, 'a'.
                // Digits, slashes and dots pass unchanged.
                return static_cast<char>(unit >= u'A' && unit <= u'Z' ? unit + 32 : unit);
            });
        }
        return result;
    }

    bool contains(QByteArrayView token) const
    {
        // memmem finds an empty needle at the start of any text, so without the first test an
        // empty token would match everything.
        return !token.isEmpty() && ::memmem(m_bytes.constData(), static_cast<std::size_t>(m_bytes.size()),
                                            token.data(), static_cast<std::size_t>(token.size())) != nullptr;
    }

private:
    // Private, so that outside code cannot make a text without content; joinedLowerCase starts
    // from it and fills the bytes.
    SearchText() = default;

    QByteArray m_bytes;
};

} // namespace

const QList<SDKSignature> &all()
{
    // Built on the first call, which the language makes safe across threads, and kept until the
    // program ends, so the returned reference stays valid.
    static const QList<SDKSignature> catalogue = buildCatalogue();
    return catalogue;
}

QList<SDKSignature> match(const QStringList &haystacks)
{
    // Joined once up front, so the cost of lower-casing is paid once and not per token.
    const SearchText text = SearchText::joinedLowerCase(haystacks);
    QList<SDKSignature> hits;
    for (const SDKSignature &candidate : all()) {
        for (const QString &token : candidate.tokens) {
            // The Latin-1 form equals the UTF-8 form here because the tokens are ASCII.
            if (text.contains(token.toLatin1())) {
                hits.append(candidate);
                // One token settles the entry; going on would list the same SDK twice when, say,
                // both "firebasecore" and "googleservice-info" occur.
                break;
            }
        }
    }
    return hits;
}

StackResult detectStack(const QList<SDKSignature> &hits, const QString &blob)
{
    // Other categories are left out, so an analytics or payments hit has no say in the stack.
    QSet<QString> engines;
    for (const SDKSignature &hit : hits) {
        if (hit.category == QLatin1StringView("engine"))
            engines.insert(hit.id);
    }

    const SearchText text(blob);
    for (const StackRule &rule : stackRules) {
        // A catalogue hit is enough by itself, and the two token lists differ. "capacitorcordova"
        // is not among the Capacitor rule's tokens but applies it through the hit, while
        // "main.jsbundle" is known to the React Native rule alone and is found in the text.
        bool applies = engines.contains(QLatin1StringView(rule.id));
        for (const char *token : rule.tokens) {
            if (applies)
                break;
            applies = text.contains(token);
        }
        if (applies) {
            // Returns at the first rule that applies, so the order of stackRules decides when an
            // app carries several engines.
            return {QString::fromLatin1(rule.id),
                    QString::fromLatin1(rule.label),
                    QStringLiteral("high"),
                    {QString::fromLatin1(rule.evidence)}};
        }
    }

    const bool swiftUI = text.contains("swiftui.framework");
    // Kept apart from the evidence test below, which uses the shorter "swiftcore". The label
    // depends on "libswiftcore" or SwiftUI itself; "swiftcore" without the prefix adds evidence
    // but leaves the UIKit label.
    const bool swiftCore = text.contains("libswiftcore");
    QStringList evidence;
    if (swiftUI)
        evidence.append(QStringLiteral("SwiftUI.framework"));
    if (text.contains("uikit.framework"))
        evidence.append(QStringLiteral("UIKit.framework"));
    // "swiftcore" also covers "libswiftcore".
    if (text.contains("swiftcore"))
        evidence.append(QStringLiteral("Swift runtime"));
    // Any Swift runtime counts as SwiftUI-era Swift; there is no finer signal in a bundle's paths.
    const QString label = (swiftUI || swiftCore) ? QStringLiteral("Native \u00B7 Swift + SwiftUI")
                                                 : QStringLiteral("Native \u00B7 UIKit");
    // The confidence rests on evidence alone. A text with just "libswiftcore.dylib" gets the Swift
    // label, "high" and "Swift runtime"; one with none of these names gets the UIKit label,
    // "medium" and an empty list.
    return {QStringLiteral("native"), label,
            evidence.isEmpty() ? QStringLiteral("medium") : QStringLiteral("high"), evidence};
}

} // namespace SDKCatalog
