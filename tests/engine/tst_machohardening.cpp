#include "engine/MachOHardening.h"
#include "engine/RequiredReasonCatalog.h"

#include "MachOBuilder.h"
#include "TestSupport.h"

#include <QProcess>
#include <QStandardPaths>
#include <QtTest/QtTest>

namespace {

using namespace MachOBuilder;

const QByteArray libSystem = "/usr/lib/libSystem.B.dylib";
const QByteArray uiKit = "/System/Library/Frameworks/UIKit.framework/UIKit";

QByteArray withFlags(QByteArray image, std::uint32_t flags)
{
    putU32(image, headerFlagsOffset, flags, true);
    return image;
}

QList<Symbol> undefined(const QList<QByteArray> &names)
{
    QList<Symbol> symbols;
    for (const QByteArray &name : names)
        symbols.append({name});
    return symbols;
}

LinkedLibrary library(const QByteArray &name, bool weak = false, bool reexported = false, bool lazy = false,
                      bool upward = false)
{
    return {QString::fromUtf8(name), weak, reexported, lazy, upward};
}

// The output of an installed tool, or a failed check when it cannot run.
QString runTool(const QStringList &names, const QStringList &arguments)
{
    for (const QString &name : names) {
        const QString program = QStandardPaths::findExecutable(name);
        if (program.isEmpty())
            continue;
        QProcess process;
        process.start(program, arguments);
        if (!process.waitForFinished(60000) || process.exitCode() != 0)
            return {};
        return QString::fromUtf8(process.readAllStandardOutput());
    }
    return {};
}

// The indented lines of an llvm-objdump listing, each up to its " (compatibility …)" part.
QStringList listedNames(const QString &output)
{
    QStringList names;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1Char('\t')))
            continue;
        const qsizetype bracket = line.lastIndexOf(QLatin1String(" (compatibility"));
        names.append(line.mid(1, bracket < 0 ? -1 : bracket - 1));
    }
    return names;
}

} // namespace

Q_DECLARE_METATYPE(std::optional<BuildVersion>)

class TestMachOHardening : public QObject {
    Q_OBJECT

private slots:
    void flags_data();
    void flags();
    void librariesAndRunPaths();
    void build_data();
    void build();
    void slices_data();
    void slices();
    void imports_data();
    void imports();
    void categories_data();
    void categories();
    void malformed_data();
    void malformed();
    void everyTruncationIsSafe();
    void realSamplesMatchLlvm_data();
    void realSamplesMatchLlvm();
};

void TestMachOHardening::flags_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<bool>("pie");
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<bool>("restrict");

    QTest::newRow("PIE executable") << arm64({}) << true << false << false;
    QTest::newRow("not PIE") << withFlags(arm64({}), 0x85) << false << false << false;
    QTest::newRow("FairPlay encrypted") << arm64({encryption(1)}) << true << true << false;
    QTest::newRow("cryptid 0") << arm64({encryption(0)}) << true << false << false;
    QTest::newRow("32-bit encryption command")
        << thin(cpuArm, false, true, {encryption(1, false)}) << true << true << false;
    QTest::newRow("__RESTRICT segment")
        << arm64({segment("__TEXT"), segment("__RESTRICT")}) << true << false << true;
    QTest::newRow("32-bit __RESTRICT segment")
        << thin(cpuArm, false, true, {segment("__RESTRICT", false)}) << true << false << true;
    QTest::newRow("only __TEXT") << arm64({segment("__TEXT")}) << true << false << false;
    QTest::newRow("a longer name is no __RESTRICT")
        << arm64({segment("__RESTRICTED")}) << true << false << false;
    QTest::newRow("big-endian header")
        << thin(cpuArm64, true, false, {segment("__RESTRICT"), encryption(7)}) << true << true << true;
}

void TestMachOHardening::flags()
{
    QFETCH(QByteArray, image);
    QFETCH(bool, pie);
    QFETCH(bool, encrypted);
    QFETCH(bool, restrict);
    const std::optional<BinarySecurity> result = MachOHardening::read(image);
    QVERIFY(result);
    QCOMPARE(result->pie, pie);
    QCOMPARE(result->encrypted, encrypted);
    QCOMPARE(result->restrictSegment, restrict);
}

void TestMachOHardening::librariesAndRunPaths()
{
    const QByteArray image = arm64({
        dylib(libSystem), rpath("@executable_path/Frameworks"),
        dylib("/usr/lib/libz.1.dylib", lcLoadWeakDylib),
        dylib("@rpath/Inner.framework/Inner", lcReexportDylib), dylib(uiKit, lcLazyLoadDylib),
        dylib("/usr/lib/libUp.dylib", lcLoadUpwardDylib), dylib("/usr/lib/libSelf.dylib", lcIdDylib),
        dylibUse("/usr/lib/libNew.dylib", 0x1 | 0x4),
        dylibUse("/usr/lib/libNewer.dylib", 0x2, lcLoadWeakDylib), rpath("@loader_path/../lib"),
        dylib(libSystem), // listed again: kept, as load order is what is shown
    });
    const std::optional<BinarySecurity> result = MachOHardening::read(image);
    QVERIFY(result);
    const QList<LinkedLibrary> expected{
        library(libSystem),
        library("/usr/lib/libz.1.dylib", true),
        library("@rpath/Inner.framework/Inner", false, true),
        library(uiKit, false, false, true),
        library("/usr/lib/libUp.dylib", false, false, false, true),
        library("/usr/lib/libNew.dylib", true, false, false, true),
        library("/usr/lib/libNewer.dylib", true, true),
        library(libSystem),
    };
    QCOMPARE(result->linkedLibraries, expected);
    QCOMPARE(result->rpaths, (QStringList{"@executable_path/Frameworks", "@loader_path/../lib"}));
}

void TestMachOHardening::build_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<std::optional<BuildVersion>>("expected");

    const auto version = [](const char *platform, const char *minimum, const char *sdk) {
        return std::optional<BuildVersion>(BuildVersion{platform, minimum, sdk});
    };
    QTest::newRow("iOS") << arm64({buildVersion(2, 0x000F0000, 0x00110200)})
                         << version("iOS", "15.0", "17.2");
    QTest::newRow("patch level") << arm64({buildVersion(2, 0x00100401, 0x00120500)})
                                 << version("iOS", "16.4.1", "18.5");
    QTest::newRow("Mac Catalyst") << arm64({buildVersion(6, 0x000E0000, 0x000E0000)})
                                  << version("Mac Catalyst", "14.0", "14.0");
    QTest::newRow("iOS Simulator") << arm64({buildVersion(7, 0x000D0000, 0x000F0500)})
                                   << version("iOS Simulator", "13.0", "15.5");
    QTest::newRow("visionOS") << arm64({buildVersion(11, 0x00010000, 0x00020000)})
                              << version("visionOS", "1.0", "2.0");
    QTest::newRow("unknown platform")
        << arm64({buildVersion(99, 0x00010000, 0x00010000)}) << version("99", "1.0", "1.0");
    QTest::newRow("version-min command")
        << arm64({versionMin(lcVersionMinIPhoneOS, 0x00070000, 0x00070100)}) << version("iOS", "7.0", "7.1");
    QTest::newRow("version-min without an SDK")
        << arm64({versionMin(lcVersionMinIPhoneOS, 0x00030000, 0)}) << version("iOS", "3.0", "");
    QTest::newRow("build version wins over version-min")
        << arm64({versionMin(lcVersionMinMacOS, 0x000A0F00, 0x000A0F00),
                  buildVersion(1, 0x000B0000, 0x000C0000)})
        << version("macOS", "11.0", "12.0");
    QTest::newRow("neither") << arm64({dylib(libSystem)}) << std::optional<BuildVersion>();
    QTest::newRow("command too short")
        << arm64({{lcBuildVersion, {2, 0x000F0000}, {}, std::nullopt}}) << std::optional<BuildVersion>();
}

void TestMachOHardening::build()
{
    QFETCH(QByteArray, image);
    QFETCH(std::optional<BuildVersion>, expected);
    const std::optional<BinarySecurity> result = MachOHardening::read(image);
    QVERIFY(result);
    QCOMPARE(result->build, expected);
}

void TestMachOHardening::slices_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<qint64>("offset");   // -1: no Mach-O
    QTest::addColumn<QString>("library"); // the first linked library of the slice read

    const QByteArray armv7 = thin(cpuArm, false, true, {dylib("/armv7")});
    const QByteArray arm64Slice = arm64({dylib("/arm64")});
    const QByteArray arm64e = arm64({dylib("/arm64e")}, subtypeArm64e);
    const QByteArray x86 = thin(cpuX86_64, true, true, {dylib("/x86_64")});
    const auto sliceAt = [](const QByteArray &file, int index, bool swapped = false) {
        QByteArrayView entry = QByteArrayView(file).sliced(fatEntryOffsetField(index), 4);
        std::uint32_t value = 0;
        for (int b = 0; b < 4; ++b)
            value = value << 8 | static_cast<unsigned char>(entry[swapped ? 3 - b : b]);
        return qint64(value);
    };

    QTest::newRow("thin") << arm64Slice << qint64(0) << "/arm64";
    const QByteArray pair = fat({armv7, arm64Slice});
    QTest::newRow("fat: arm64 second") << pair << sliceAt(pair, 1) << "/arm64";
    const QByteArray swapped = fat({armv7, arm64Slice}, true);
    QTest::newRow("fat, little-endian header") << swapped << sliceAt(swapped, 1, true) << "/arm64";
    const QByteArray plainAfterE = fat({arm64e, arm64Slice});
    QTest::newRow("plain arm64 before arm64e") << plainAfterE << sliceAt(plainAfterE, 1) << "/arm64";
    const QByteArray onlyE = fat({x86, arm64e});
    QTest::newRow("arm64e when no plain arm64") << onlyE << sliceAt(onlyE, 1) << "/arm64e";
    const QByteArray noArm = fat({x86, armv7});
    QTest::newRow("no arm64: the first") << noArm << sliceAt(noArm, 0) << "/x86_64";
    QByteArray badFirst = fat({armv7, x86});
    putU32(badFirst, fatEntryOffsetField(0), 0x7FFFFFF0, false);
    QTest::newRow("a slice outside the file is skipped") << badFirst << sliceAt(badFirst, 1) << "/x86_64";

    const QByteArray wide = fat64({x86, arm64Slice});
    const qint64 wideOffset = (8 + 2 * 32 + 15) / 16 * 16 + (x86.size() + 15) / 16 * 16;
    QTest::newRow("fat64") << wide << wideOffset << "/arm64";
    QTest::newRow("fat64, little-endian header") << fat64({x86, arm64Slice}, true) << wideOffset << "/arm64";

    QTest::newRow("empty") << QByteArray() << qint64(-1) << QString();
    QTest::newRow("text") << QByteArray("not a binary at all") << qint64(-1) << QString();
    QTest::newRow("fat without slices") << fat({}) << qint64(-1) << QString();
    QByteArray junkSlice = fat({armv7});
    junkSlice.replace(static_cast<qsizetype>(sliceAt(junkSlice, 0)), 4, "JUNK");
    QTest::newRow("fat whose slice is no Mach-O") << junkSlice << qint64(-1) << QString();
}

void TestMachOHardening::slices()
{
    QFETCH(QByteArray, file);
    QFETCH(qint64, offset);
    QFETCH(QString, library);

    const std::optional<std::uint64_t> slice = MachOHardening::preferredSlice(file);
    const std::optional<BinarySecurity> result = MachOHardening::read(file);
    if (offset < 0) {
        QVERIFY(!slice);
        QVERIFY(!result);
        return;
    }
    QCOMPARE(slice, std::optional<std::uint64_t>(offset));
    QVERIFY(result);
    QVERIFY(!result->linkedLibraries.isEmpty());
    QCOMPARE(result->linkedLibraries.first().installName, library);
}

void TestMachOHardening::imports_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<bool>("stackProtector");
    QTest::addColumn<bool>("arc");

    const auto symtab = [](const QList<Symbol> &symbols) {
        return withImports({dylib(libSystem)}, {symbols, {}, 1, {}, {}});
    };
    const auto chained = [](const QList<QByteArray> &names, std::uint32_t format) {
        return withImports({dylib(libSystem)}, {{}, names, format, {}, {}});
    };
    QTest::newRow("nothing imported") << arm64({dylib(libSystem)}) << false << false;
    QTest::newRow("symtab: stack_chk_fail and objc_release")
        << symtab(undefined({"_malloc", "___stack_chk_fail", "_objc_release"})) << true << true;
    QTest::newRow("symtab: stack_chk_guard") << symtab(undefined({"___stack_chk_guard"})) << true << false;
    QTest::newRow("symtab: retain alone is no ARC") << symtab(undefined({"_objc_retain"})) << false << false;
    QTest::newRow("symtab: defined, not imported")
        << symtab({{"___stack_chk_fail", 0x0F}, {"_objc_release", 0x0F}}) << false << false;
    QTest::newRow("symtab: private undefined") << symtab({{"_objc_release", 0x00}}) << false << false;
    QTest::newRow("symtab: debugging entry") << symtab({{"_objc_release", 0x21}}) << false << false;
    QTest::newRow("symtab: 32-bit entries")
        << withImports({}, {undefined({"___stack_chk_fail", "_objc_release"}), {}, 1, {}, {}}, nullptr,
                       cpuArm, false)
        << true << true;
    QTest::newRow("symtab: big-endian")
        << withImports({}, {undefined({"_objc_release"}), {}, 1, {}, {}}, nullptr, cpuArm64, true, false)
        << false << true;
    for (std::uint32_t format : {1u, 2u, 3u}) {
        QTest::addRow("chained fixups format %u", format)
            << chained({"_free", "___stack_chk_guard", "_objc_release"}, format) << true << true;
    }
    QTest::newRow("stripped: dyld-info binds")
        << withImports({dylib(libSystem)}, {{}, {}, 1, {"___stack_chk_guard"}, {"_objc_release"}}) << true
        << true;
    QTest::newRow("stripped: dyld-info lazy binds only")
        << withImports({dylib(libSystem)}, {{}, {}, 1, {}, {"_malloc", "___stack_chk_fail"}}) << true
        << false;
    QTest::newRow("chained fixups and symtab together")
        << withImports({}, {undefined({"_objc_release"}), {"___stack_chk_fail"}, 1, {}, {}}) << true << true;
}

void TestMachOHardening::imports()
{
    QFETCH(QByteArray, image);
    QFETCH(bool, stackProtector);
    QFETCH(bool, arc);
    const std::optional<BinarySecurity> result = MachOHardening::read(image);
    QVERIFY(result);
    QCOMPARE(result->stackProtector, stackProtector);
    QCOMPARE(result->arc, arc);
    QCOMPARE(result->linkedLibraries.isEmpty(), !image.contains(libSystem));
}

void TestMachOHardening::categories_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QStringList>("expected");

    const QString timestamp = "NSPrivacyAccessedAPICategoryFileTimestamp";
    const QString bootTime = "NSPrivacyAccessedAPICategorySystemBootTime";
    const QString diskSpace = "NSPrivacyAccessedAPICategoryDiskSpace";
    const QString keyboards = "NSPrivacyAccessedAPICategoryActiveKeyboards";
    const QString defaults = "NSPrivacyAccessedAPICategoryUserDefaults";
    const auto symtab = [](const QList<QByteArray> &names) {
        return withImports({}, {undefined(names), {}, 1, {}, {}});
    };

    QTest::newRow("none") << symtab({"_malloc", "_objc_release"}) << QStringList{};
    QTest::newRow("stat") << symtab({"_stat"}) << QStringList{timestamp};
    QTest::newRow("Intel stat spelling") << symtab({"_fstat$INODE64"}) << QStringList{timestamp};
    QTest::newRow("boot time") << symtab({"_mach_absolute_time"}) << QStringList{bootTime};
    QTest::newRow("disk space") << symtab({"_statvfs"}) << QStringList{diskSpace};
    QTest::newRow("attribute lists count twice")
        << symtab({"_getattrlist"}) << QStringList{timestamp, diskSpace};
    QTest::newRow("keyboards") << symtab({"_OBJC_CLASS_$_UITextInputMode"}) << QStringList{keyboards};
    QTest::newRow("user defaults class") << symtab({"_OBJC_CLASS_$_NSUserDefaults"}) << QStringList{defaults};
    QTest::newRow("preferences C calls") << symtab({"_CFPreferencesCopyAppValue"}) << QStringList{defaults};
    QTest::newRow("all five, in catalogue order")
        << symtab({"_OBJC_CLASS_$_NSUserDefaults", "_statfs", "_lstat", "_OBJC_CLASS_$_UITextInputMode",
                   "_mach_absolute_time"})
        << QStringList{timestamp, bootTime, diskSpace, keyboards, defaults};
    QTest::newRow("from chained fixups")
        << withImports({}, {{}, {"_fstatat", "_OBJC_CLASS_$_NSUserDefaults"}, 3, {}, {}})
        << QStringList{timestamp, defaults};
    QTest::newRow("a defined stat is no import")
        << withImports({}, {{{"_stat", 0x0F}}, {}, 1, {}, {}}) << QStringList{};
}

void TestMachOHardening::categories()
{
    QFETCH(QByteArray, image);
    QFETCH(QStringList, expected);
    const std::optional<BinarySecurity> result = MachOHardening::read(image);
    QVERIFY(result);
    QCOMPARE(result->requiredReasonCategories, expected);

    // Every category of the catalogue has symbols, and each one is recognised.
    for (const RequiredReasonCategory &entry : RequiredReasonCatalog::all()) {
        QVERIFY(!entry.symbols.isEmpty());
        for (QByteArrayView symbol : entry.symbols)
            QVERIFY(RequiredReasonCatalog::isListed(symbol));
    }
    QVERIFY(!RequiredReasonCatalog::isListed("_stat "));
}

void TestMachOHardening::malformed_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QStringList>("libraries"); // what is still read
    QTest::addColumn<bool>("arc");

    const QStringList system{QString::fromUtf8(libSystem)};
    const Imports arcImports{undefined({"_zzz", "_objc_release"}), {}, 1, {}, {}};

    const QByteArray two = arm64({dylib(libSystem), dylib(uiKit)});
    QTest::newRow("file ends inside a command") << two.left(two.size() - 8) << system << false;
    QTest::newRow("command count beyond the file")
        << thin(cpuArm64, true, true, {dylib(libSystem)}, 1000) << system << false;
    QTest::newRow("cmdsize past the end")
        << arm64({dylib(libSystem), {lcLoadDylib, {24}, "/x", 4096}}) << system << false;
    QTest::newRow("cmdsize below 8 stops the walk")
        << arm64({dylib(libSystem), {lcLoadDylib, {}, {}, 4}, dylib(uiKit)}) << system << false;
    QTest::newRow("name offset outside the command")
        << arm64({{lcLoadDylib, {400, 0, 0, 0}, "/ghost", std::nullopt}, dylib(libSystem)}) << system
        << false;
    QTest::newRow("rpath offset outside the command")
        << arm64({{lcRpath, {4000}, "/x", std::nullopt}, dylib(libSystem)}) << system << false;

    ImportLayout layout;
    QByteArray image = withImports({dylib(libSystem)}, arcImports, &layout);
    QTest::newRow("well formed (reference)") << image << system << true;

    QByteArray hugeCount = image;
    putU32(hugeCount, layout.symtabCommand + 12, 0xFFFFFFFF, true);
    // The entries that are there are still read (and the string table after them is read as entries).
    QTest::newRow("symbol count beyond the file") << hugeCount << system << true;

    QByteArray symbolsOutside = image;
    putU32(symbolsOutside, layout.symtabCommand + 8, 0xFFFFFFF0, true);
    QTest::newRow("symbol offset outside") << symbolsOutside << system << false;

    QByteArray stringsOutside = image;
    putU32(stringsOutside, layout.symtabCommand + 16, 0xFFFFFFF0, true);
    QTest::newRow("string offset outside") << stringsOutside << system << false;

    QByteArray shortStrings = image;
    putU32(shortStrings, layout.symtabCommand + 20, 6, true); // ends inside "_zzz"
    QTest::newRow("names past the string table size") << shortStrings << system << false;

    QByteArray hugeStrings = image;
    putU32(hugeStrings, layout.symtabCommand + 20, 0xFFFFFFFF, true);
    QTest::newRow("string table size beyond the file") << hugeStrings << system << true;

    QByteArray lyingIndex = image;
    putU32(lyingIndex, layout.symbols + 16, 0x7FFFFFFF, true); // the second symbol's name
    QTest::newRow("name index outside") << lyingIndex << system << false;

    QByteArray cutName = image.left(image.indexOf("_objc_rel") + 9);
    QTest::newRow("file ends inside a name") << cutName << system << false;

    const Imports chained{{}, {"_zzz", "_objc_release"}, 1, {}, {}};
    ImportLayout fixups;
    const QByteArray chainedImage = withImports({dylib(libSystem)}, chained, &fixups);
    QTest::newRow("chained (reference)") << chainedImage << system << true;
    const auto patched = [&](qsizetype at, std::uint32_t value) {
        QByteArray copy = chainedImage;
        putU32(copy, at, value, true);
        return copy;
    };
    QTest::newRow("chained: blob outside")
        << patched(fixups.fixupsCommand + 8, 0xFFFFFF00) << system << false;
    QTest::newRow("chained: blob size beyond the file")
        << patched(fixups.fixupsCommand + 12, 0xFFFFFFFF) << system << true;
    QTest::newRow("chained: blob too short for its header")
        << patched(fixups.fixupsCommand + 12, 20) << system << false;
    QTest::newRow("chained: import count huge") << patched(fixups.fixups + 16, 0xFFFFFFFF) << system << true;
    QTest::newRow("chained: imports offset outside")
        << patched(fixups.fixups + 8, 0xFFFFFF) << system << false;
    QTest::newRow("chained: names offset outside")
        << patched(fixups.fixups + 12, 0xFFFFFF) << system << false;
    QTest::newRow("chained: unknown format") << patched(fixups.fixups + 20, 9) << system << false;
    QTest::newRow("chained: compressed names") << patched(fixups.fixups + 24, 1) << system << false;
    QTest::newRow("chained: name offset outside")
        << patched(fixups.fixups + 36, 1 | 0x7FFFFF << 9) << system << false;

    ImportLayout bound;
    const QByteArray bindImage =
        withImports({dylib(libSystem)}, {{}, {}, 1, {"_zzz", "_objc_release"}, {}}, &bound);
    QTest::newRow("binds (reference)") << bindImage << system << true;
    QByteArray unknownOpcode = bindImage;
    unknownOpcode[bound.binds] = '\xE0';
    QTest::newRow("binds: unknown opcode stops") << unknownOpcode << system << false;
    QByteArray endlessNumber = bindImage;
    endlessNumber.replace(bound.binds, 2, "\x20\xFF");
    endlessNumber.replace(bound.binds + 2, endlessNumber.size() - bound.binds - 2,
                          QByteArray(endlessNumber.size() - bound.binds - 2, '\xFF'));
    QTest::newRow("binds: a number runs to the end") << endlessNumber << system << false;
    QByteArray bindsOutside = bindImage;
    putU32(bindsOutside, bound.dyldInfoCommand + 16, 0xFFFFFF00, true);
    QTest::newRow("binds: stream outside") << bindsOutside << system << false;
    QByteArray bindsLong = bindImage;
    putU32(bindsLong, bound.dyldInfoCommand + 20, 0xFFFFFFFF, true);
    QTest::newRow("binds: stream size beyond the file") << bindsLong << system << true;
    const QByteArray unterminated = bindImage.left(bindImage.indexOf("_objc_release") + 8);
    QTest::newRow("binds: file ends inside a name") << unterminated << system << false;
}

void TestMachOHardening::malformed()
{
    QFETCH(QByteArray, image);
    QFETCH(QStringList, libraries);
    QFETCH(bool, arc);
    const std::optional<BinarySecurity> result = MachOHardening::read(image);
    QVERIFY(result);
    QStringList names;
    for (const LinkedLibrary &library : result->linkedLibraries)
        names.append(library.installName);
    QCOMPARE(names, libraries);
    QCOMPARE(result->arc, arc);
}

void TestMachOHardening::everyTruncationIsSafe()
{
    // Each prefix of a full image (and of a universal file around it) gives a partial result or nothing.
    const QByteArray image =
        withImports({dylib(libSystem), rpath("@executable_path/Frameworks"),
                     buildVersion(2, 0x000F0000, 0x00110000), segment("__RESTRICT"), encryption(1)},
                    {undefined({"___stack_chk_fail", "_stat"}),
                     {"_objc_release", "_mach_absolute_time"},
                     2,
                     {"_statfs"},
                     {"_OBJC_CLASS_$_UITextInputMode"}});
    const std::optional<BinarySecurity> full = MachOHardening::read(image);
    QVERIFY(full);
    QVERIFY(full->stackProtector && full->arc && full->encrypted && full->restrictSegment);
    QCOMPARE(full->requiredReasonCategories.size(), 4);
    for (const QByteArray &file : {image, fat({thin(cpuArm, false, true, {}), image})}) {
        for (qsizetype size = 0; size < file.size(); ++size) {
            const QByteArray prefix = file.left(size); // its own buffer, so a read past it is caught
            (void)MachOHardening::read(prefix);
            (void)MachOHardening::preferredSlice(prefix);
        }
    }
}

void TestMachOHardening::realSamplesMatchLlvm_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("arch"); // empty for thin files

    QTest::newRow("fat arm64 + arm64e, chained fixups") << "r2_TrollStore_arm64_arm64e"
                                                        << "arm64";
    QTest::newRow("fat armv7 + arm64, Swift") << "isign_isignTestApp_fat_unsigned"
                                              << "arm64";
    QTest::newRow("FairPlay-encrypted framework") << "covidsafe_KeychainSwift_cryptid1"
                                                  << "arm64";
    QTest::newRow("thin framework") << "r2_Alamofire-stripped" << QString();
    QTest::newRow("thin arm64e") << "r2_objc-employee-ios14-arm64e" << QString();
    QTest::newRow("thin 32-bit") << "r2_TestRTTI-armv7" << QString();
    QTest::newRow("newer library commands") << "ruby-macho_dylib_use_command-weak-delay.bin" << QString();
}

void TestMachOHardening::realSamplesMatchLlvm()
{
    QFETCH(QString, name);
    QFETCH(QString, arch);
    ZT_REQUIRE_FIXTURE(path, "macho/" + name);
    const QByteArray bytes = TestSupport::readFile(path);
    const std::optional<BinarySecurity> result = MachOHardening::read(bytes);
    QVERIFY(result);

    const QStringList objdump{"llvm-objdump", "llvm-objdump-14"};
    const QStringList nm{"llvm-nm", "llvm-nm-14"};
    QStringList archArguments{"--macho"};
    if (!arch.isEmpty())
        archArguments.append("--arch=" + arch);

    // The libraries the slice uses are what llvm lists, without the library's own id.
    const QString used = runTool(objdump, archArguments + QStringList{"--dylibs-used", path});
    QVERIFY2(!used.isEmpty(), "llvm-objdump (Debian package llvm) did not run");
    QStringList expected = listedNames(used);
    // --dylib-id prints the file's name, then the id on a line of its own.
    const QStringList id = runTool(objdump, archArguments + QStringList{"--dylib-id", path}).split('\n');
    if (id.size() > 1 && !expected.isEmpty() && expected.first() == id[1].trimmed())
        expected.removeFirst();
    QStringList names;
    for (const LinkedLibrary &library : result->linkedLibraries)
        names.append(library.installName);
    QCOMPARE(names, expected);
    const QStringList weakLines = used.split('\n').filter(", weak)");
    qsizetype weakCount = 0;
    for (const LinkedLibrary &library : result->linkedLibraries)
        weakCount += library.weak ? 1 : 0;
    QCOMPARE(weakCount, weakLines.size());

    // Stack protector and ARC follow the undefined symbols llvm-nm lists.
    QStringList nmArguments{"-u", path};
    if (!arch.isEmpty())
        nmArguments.prepend("--arch=" + arch);
    const QStringList undefinedSymbols = runTool(nm, nmArguments)
                                             .split('\n', Qt::SkipEmptyParts)
                                             .replaceInStrings(QRegularExpression("^\\s+"), "");
    QVERIFY2(!undefinedSymbols.isEmpty(), "llvm-nm (Debian package llvm) did not run");
    QCOMPARE(result->stackProtector, undefinedSymbols.contains("___stack_chk_fail") ||
                                         undefinedSymbols.contains("___stack_chk_guard"));
    QCOMPARE(result->arc, undefinedSymbols.contains("_objc_release"));
    const QStringList categories = RequiredReasonCatalog::categoriesFor(
        [&](QByteArrayView symbol) { return undefinedSymbols.contains(QString::fromLatin1(symbol)); });
    QCOMPARE(result->requiredReasonCategories, categories);

    // Run paths are the LC_RPATH commands llvm-objdump shows.
    const QString commands = runTool(objdump, archArguments + QStringList{"--private-headers", path});
    QVERIFY2(!commands.isEmpty(), "llvm-objdump (Debian package llvm) did not run");
    QStringList rpaths;
    const QStringList lines = commands.split('\n');
    for (qsizetype i = 0; i + 2 < lines.size(); ++i) {
        if (lines[i].trimmed() != "cmd LC_RPATH")
            continue;
        const QString line = lines[i + 2].trimmed();
        rpaths.append(line.mid(5, line.lastIndexOf(" (offset") - 5));
    }
    QCOMPARE(result->rpaths, rpaths);
}

QTEST_GUILESS_MAIN(TestMachOHardening)
#include "tst_machohardening.moc"
