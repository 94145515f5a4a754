/*
 * Checks the SDK catalogue in the two steps in which it is used: match() turns paths and library
 * names into signatures, and detectStack() turns those signatures plus one lower-case text into a
 * single app stack. The catalogue's own contents are checked as well, since both steps depend on
 * its ids, tokens and order. Most cases are data rows, where a _data slot fills the table and the
 * slot of the same name runs once per row. The last test feeds the libraries of a real binary
 * through both steps in turn.
 */
#include "engine/MachOReader.h"
#include "engine/SDKCatalog.h"

#include "TestSupport.h"

#include <QSet>
#include <QtTest/QtTest>

namespace {

// Keeps the order and any duplicates of the input, so comparing two id lists also checks the order
// of the signatures and that none is reported twice.
QStringList ids(const QList<SDKSignature> &signatures)
{
    QStringList result;
    for (const SDKSignature &signature : signatures)
        result.append(signature.id);
    return result;
}

// Looks up full signatures in the order of the wanted ids, not in catalogue order. An id the
// catalogue lacks is left out silently, so callers compare the size of the result with what they
// asked for.
QList<SDKSignature> signaturesWithIds(const QStringList &wanted)
{
    QList<SDKSignature> result;
    for (const QString &id : wanted) {
        const auto &catalogue = SDKCatalog::all();
        const auto found = std::find_if(catalogue.begin(), catalogue.end(),
                                        [&](const SDKSignature &signature) { return signature.id == id; });
        if (found != catalogue.end())
            result.append(*found);
    }
    return result;
}

// Written out as UTF-8 so the test does not depend on how the code spells the middle dot.
const QString nativeUIKit = QString::fromUtf8("Native \xC2\xB7 UIKit");
// The bytes C2 B7 are the UTF-8 form of U+00B7. The space after them also ends the hex escape,
// which would otherwise take in any hex digit that followed.
const QString nativeSwiftUI = QString::fromUtf8("Native \xC2\xB7 Swift + SwiftUI");

} // namespace

class TestSDKCatalog : public QObject {
    Q_OBJECT

private slots:
    void catalogue();
    void displayNames_data();
    void displayNames();
    void match_data();
    void match();
    void detectStack_data();
    void detectStack();
    void realFramework();
};

// Guards the rules the matching relies on: a fixed list of ids, one shared list object, known
// categories, and tokens that can really be found. A new signature has to be added to the expected
// ids at the same position as in the catalogue.
void TestSDKCatalog::catalogue()
{
    const QList<SDKSignature> &all = SDKCatalog::all();
    // Ids are stored in records and the order is the order of results.
    const QStringList expectedIds{"flutter",
                                  "react-native",
                                  "expo",
                                  "unity",
                                  "godot",
                                  "unreal",
                                  "cordova",
                                  "capacitor",
                                  "xamarin",
                                  "maui",
                                  "firebase-core",
                                  "firebase-analytics",
                                  "firebase-crashlytics",
                                  "firebase-messaging",
                                  "google-signin",
                                  "google-maps",
                                  "google-ads",
                                  "appsflyer",
                                  "adjust",
                                  "branch",
                                  "amplitude",
                                  "mixpanel",
                                  "segment",
                                  "sentry",
                                  "datadog",
                                  "onesignal",
                                  "braze",
                                  "facebook-core",
                                  "applovin",
                                  "unity-ads",
                                  "ironsource",
                                  "pangle",
                                  "stripe",
                                  "revenuecat",
                                  "paypal",
                                  "braintree",
                                  "mapbox",
                                  "alamofire",
                                  "lottie",
                                  "sdwebimage",
                                  "grpc",
                                  "intercom",
                                  "statsig",
                                  "sqlite"};
    QCOMPARE(ids(all), expectedIds);
    // Compares addresses, not contents: each call must hand out the same list object, so a
    // reference taken from one call stays good for the next.
    QCOMPARE(&SDKCatalog::all(), &all);

    // A category outside this set fails below. The reverse is not checked, so a name here that no
    // signature uses goes unnoticed.
    const QSet<QString> categories{"engine",     "analytics", "crash",       "push",   "auth",
                                   "maps",       "ads",       "attribution", "social", "payments",
                                   "networking", "ui",        "media",       "other"};
    for (const SDKSignature &signature : all) {
        QVERIFY2(categories.contains(signature.category), qPrintable(signature.id));
        // Without tokens a signature could never be matched, and the loop below would pass it
        // without checking anything.
        QVERIFY2(!signature.tokens.isEmpty(), qPrintable(signature.id));
        for (const QString &token : signature.tokens) {
            // Haystacks are lower-cased before the search, so a token with a capital letter would
            // never be found, while an empty token is part of every string and would match
            // everything.
            QVERIFY2(!token.isEmpty() && token == token.toLower(), qPrintable(signature.id + u' ' + token));
            // Every token counts, not only the first of a signature.
            QVERIFY2(ids(SDKCatalog::match({token})).contains(signature.id), qPrintable(token));
        }
    }
}

// Some display names cannot be worked out from the id, such as "AdMob" for google-ads, so a
// changed name shows up here even though the id list still agrees.
void TestSDKCatalog::displayNames_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("category");
    QTest::newRow("maui") << "maui"
                          << ".NET MAUI"
                          << "engine";
    QTest::newRow("unreal") << "unreal"
                            << "Unreal Engine"
                            << "engine";
    QTest::newRow("crashlytics") << "firebase-crashlytics"
                                 << "Firebase Crashlytics"
                                 << "crash";
    QTest::newRow("messaging") << "firebase-messaging"
                               << "Firebase Cloud Messaging"
                               << "push";
    QTest::newRow("google-ads") << "google-ads"
                                << "AdMob"
                                << "ads";
    QTest::newRow("facebook") << "facebook-core"
                              << "Facebook / Meta SDK"
                              << "social";
    QTest::newRow("ironsource") << "ironsource"
                                << "ironSource"
                                << "ads";
    QTest::newRow("grpc") << "grpc"
                          << "gRPC"
                          << "networking";
    QTest::newRow("sqlite") << "sqlite"
                            << "SQLite"
                            << "other";
}

void TestSDKCatalog::displayNames()
{
    QFETCH(QString, id);
    QFETCH(QString, name);
    QFETCH(QString, category);
    const QList<SDKSignature> found = signaturesWithIds({id});
    // Stops the test for an unknown id, before first() is called on an empty list.
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.first().name, name);
    QCOMPARE(found.first().category, category);
}

// Each row gives the strings to search and the ids expected from them. The expected ids stand in
// catalogue order, because the comparison in match() is sensitive to order.
void TestSDKCatalog::match_data()
{
    QTest::addColumn<QStringList>("haystacks");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("no haystacks") << QStringList{} << QStringList{};
    QTest::newRow("empty haystacks") << QStringList{"", ""} << QStringList{};
    QTest::newRow("nothing known") << QStringList{"Payload/Notes.app/Notes", "/usr/lib/libSystem.B.dylib"}
                                   << QStringList{};
    // Several paths from the same app still give its id once.
    QTest::newRow("Flutter app")
        << QStringList{"Payload/Runner.app/Frameworks/Flutter.framework/Flutter",
                       "Payload/Runner.app/Frameworks/App.framework/flutter_assets/AssetManifest.json"}
        << QStringList{"flutter"};
    // "FirebaseAnalytics.framework" also holds Segment's "analytics.framework".
    QTest::newRow("mixed case, several signatures")
        << QStringList{"@rpath/FirebaseCore.framework/FirebaseCore",
                       "@rpath/FirebaseAnalytics.framework/FirebaseAnalytics",
                       "@rpath/FirebaseCrashlytics.framework/FirebaseCrashlytics", "GoogleService-Info.plist"}
        << QStringList{"firebase-core", "firebase-analytics", "firebase-crashlytics", "segment"};
    // SQLite comes first in the input but last in the catalogue, and Flutter the other way round,
    // so the result is the input turned about.
    QTest::newRow("catalogue order, not input order")
        << QStringList{"/usr/lib/libsqlite3.dylib", "Frameworks/Lottie.framework/Lottie",
                       "Frameworks/Flutter.framework/Flutter"}
        << QStringList{"flutter", "lottie", "sqlite"};
    // match() reports both and makes no choice between them; detectStack() later settles on Expo
    // for the same pair.
    QTest::newRow("Expo app carries React Native")
        << QStringList{"Frameworks/React.framework/React", "Frameworks/EXUpdates.framework/EXUpdates",
                       "main.jsbundle"}
        << QStringList{"react-native", "expo"};
    QTest::newRow("Unity game with Unity Ads")
        << QStringList{"Frameworks/UnityFramework.framework/UnityFramework",
                       "Data/Managed/Metadata/global-metadata.dat", "Frameworks/UnityAds.framework/UnityAds"}
        << QStringList{"unity", "unity-ads"};
    QTest::newRow("older SDK name") << QStringList{"Frameworks/Appboy_iOS_SDK.framework/Appboy_iOS_SDK"}
                                    << QStringList{"braze"};
    // A token also counts inside a longer word: "SegmentControl" gives segment and
    // "ExponentialBackoff" gives expo. Matching whole words only would make this row fail.
    QTest::newRow("no word boundaries")
        << QStringList{"Base.lproj/SegmentControl.nib", "ExponentialBackoff.swift"}
        << QStringList{"expo", "segment"};
    QTest::newRow("non-ASCII path") << QStringList{"Resources/Kl\u00E4nge/Lottie.framework",
                                                   u"PAYP\u00C4L"_qs,
                                                   "Frameworks/SDWebImage.framework/SDWebImage"}
                                    << QStringList{"lottie", "sdwebimage"};
    // KELVIN SIGN lower-cases to the ASCII letter k.
    QTest::newRow("Unicode lower-casing")
        << QStringList{u"App.framework/\u212Aernel_blob.bin"_qs} << QStringList{"flutter"};
    // Run together without a separator these strings would read "ReactNativesqlite3". Each must be
    // searched alone or kept apart, and "sqlite" without its digit is not enough for a hit.
    QTest::newRow("a token does not span two haystacks")
        << QStringList{"React", "Native", "sqlite", "3"} << QStringList{};
}

void TestSDKCatalog::match()
{
    QFETCH(QStringList, haystacks);
    QFETCH(QStringList, expected);
    QCOMPARE(ids(SDKCatalog::match(haystacks)), expected);
}

// The hits column holds ids that detectStack() looks up first, and the blob is already lower-case,
// as the function expects. Rows that fill only one of the two show which of them can decide the
// stack by itself.
void TestSDKCatalog::detectStack_data()
{
    QTest::addColumn<QStringList>("hits");
    QTest::addColumn<QString>("blob");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("confidence");
    QTest::addColumn<QStringList>("evidence");

    // The evidence is a fixed text for the stack, the same whether the blob or the hit led to it.
    const QStringList flutterEvidence{"Flutter.framework / flutter_assets"};
    QTest::newRow("Flutter from the blob alone")
        << QStringList{} << "payload/runner.app/frameworks/flutter.framework/flutter"
        << "flutter"
        << "Flutter"
        << "high" << flutterEvidence;
    QTest::newRow("Flutter from the hit alone") << QStringList{"flutter"} << ""
                                                << "flutter"
                                                << "Flutter"
                                                << "high" << flutterEvidence;
    // Both hits are present and "libil2cpp" alone would mean Unity, as a row below shows, so the
    // result depends on Flutter being tried first.
    QTest::newRow("Flutter wins over Unity") << QStringList{"flutter", "unity"} << "libil2cpp"
                                             << "flutter"
                                             << "Flutter"
                                             << "high" << flutterEvidence;
    // An Expo app also brings the React Native hit, so testing React Native first would hide Expo.
    QTest::newRow("Expo before React Native")
        << QStringList{"react-native", "expo"} << "react.framework\nexupdates.framework"
        << "expo"
        << "Expo (React Native)"
        << "high" << QStringList{"Expo modules"};
    QTest::newRow("Expo from a hit whose token is not a rule token")
        << QStringList{"expo"} << "exponent.framework"
        << "expo"
        << "Expo (React Native)"
        << "high" << QStringList{"Expo modules"};
    QTest::newRow("React Native from main.jsbundle") << QStringList{} << "payload/a.app/main.jsbundle"
                                                     << "react-native"
                                                     << "React Native"
                                                     << "high" << QStringList{"React Native / Hermes"};
    QTest::newRow("Unity from libil2cpp") << QStringList{} << "libil2cpp.a"
                                          << "unity"
                                          << "Unity"
                                          << "high" << QStringList{"UnityFramework"};
    // The blob contains "capacitorcordova.framework" but not "capacitor.framework", so the
    // evidence names the stack and not a string found in the blob. The Cordova hit that comes
    // first does not get in the way.
    QTest::newRow("Capacitor from its hit")
        << QStringList{"cordova", "capacitor"} << "capacitorcordova.framework"
        << "capacitor"
        << "Capacitor"
        << "high" << QStringList{"Capacitor.framework"};

    // The catalogue lists Godot as a signature, yet no stack of its own comes out of it. With no
    // native token in the blob either, the fallback has no evidence and only medium confidence.
    QTest::newRow("Godot is reported as native") << QStringList{"godot"} << "frameworks/libgodot.a"
                                                 << "native" << nativeUIKit << "medium" << QStringList{};
    // The Cordova hit adds nothing here; "uikit.framework" in the blob supplies the evidence and
    // lifts the confidence from medium to high.
    QTest::newRow("Cordova is reported as native")
        << QStringList{"cordova"} << "www/cordova.js\nuikit.framework"
        << "native" << nativeUIKit << "high" << QStringList{"UIKit.framework"};
    QTest::newRow("non-engine hits do not decide") << QStringList{"firebase-core", "sentry"} << ""
                                                   << "native" << nativeUIKit << "medium" << QStringList{};
    // Evidence collects each native token found, in the order SwiftUI, UIKit, Swift runtime, while
    // the label is a single choice in which SwiftUI wins over UIKit.
    QTest::newRow("SwiftUI app")
        << QStringList{}
        << "/system/library/frameworks/swiftui.framework/swiftui\n/system/library/frameworks/uikit.framework/"
           "uikit\n/usr/lib/swift/libswiftcore.dylib"
        << "native" << nativeSwiftUI << "high"
        << QStringList{"SwiftUI.framework", "UIKit.framework", "Swift runtime"};
    // The Swift runtime library is enough for the SwiftUI label, although the evidence lists only
    // the runtime.
    QTest::newRow("Swift runtime without SwiftUI")
        << QStringList{} << "@rpath/libswiftcore.dylib"
        << "native" << nativeSwiftUI << "high" << QStringList{"Swift runtime"};
    // Label and evidence follow different strings: a bare "swiftcore" counts as runtime evidence
    // and gives high confidence, but does not change the label.
    QTest::newRow("swiftcore without the lib prefix keeps the UIKit label")
        << QStringList{} << "swiftcore"
        << "native" << nativeUIKit << "high" << QStringList{"Swift runtime"};
    QTest::newRow("UIKit only") << QStringList{} << "/system/library/frameworks/uikit.framework/uikit"
                                << "native" << nativeUIKit << "high" << QStringList{"UIKit.framework"};
    // The native stack is also the answer when nothing is recognised. Its confidence is medium
    // with an empty evidence list and high as soon as there is one entry.
    QTest::newRow("no native tokens") << QStringList{} << "payload/a.app/a"
                                      << "native" << nativeUIKit << "medium" << QStringList{};
}

void TestSDKCatalog::detectStack()
{
    QFETCH(QStringList, hits);
    QFETCH(QString, blob);
    QFETCH(QString, id);
    QFETCH(QString, label);
    QFETCH(QString, confidence);
    QFETCH(QStringList, evidence);

    const QList<SDKSignature> signatures = signaturesWithIds(hits);
    // signaturesWithIds() drops unknown ids, so a misspelt id in a row would otherwise run the
    // test with fewer hits than the row states.
    QCOMPARE(signatures.size(), hits.size());
    const StackResult stack = SDKCatalog::detectStack(signatures, blob);
    QCOMPARE(stack.id, id);
    QCOMPARE(stack.label, label);
    QCOMPARE(stack.confidence, confidence);
    QCOMPARE(stack.evidence, evidence);
}

// Takes the path real data follows: read the Mach-O file, match its linked libraries, then detect
// the stack from those hits and the same library names.
void TestSDKCatalog::realFramework()
{
    // The libraries a real third-party framework links name it by its install name.
    ZT_REQUIRE_FIXTURE(path, "macho/r2_Alamofire-stripped");
    const std::optional<MachOInfo> info = MachOReader::read(path);
    // Leaves the test when the file could not be read, before the optional is dereferenced below.
    QVERIFY(info);
    const QList<SDKSignature> hits = SDKCatalog::match(info->dylibs);
    // The system libraries it links must add no hits of their own.
    QCOMPARE(ids(hits), QStringList{"alamofire"});
    // match() takes the names as they are, but detectStack() gets them in lower case. The line
    // break keeps a token from forming across the end of one name and the start of the next.
    const StackResult stack = SDKCatalog::detectStack(hits, info->dylibs.join(u'\n').toLower());
    QCOMPARE(stack.id, QStringLiteral("native"));
    QCOMPARE(stack.label, nativeSwiftUI);
    // With neither UIKit nor SwiftUI as evidence, the label above rests on the Swift runtime
    // alone, as in the data row for a runtime without SwiftUI.
    QCOMPARE(stack.evidence, QStringList{"Swift runtime"});
}

// The GUI-less main creates a QCoreApplication, so no display is needed. The moc file is included
// after the class because Q_OBJECT is used in a .cpp file.
QTEST_GUILESS_MAIN(TestSDKCatalog)
#include "tst_sdkcatalog.moc"
