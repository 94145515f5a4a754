/*
 * Checks what MachOReader extracts from Mach-O images: architecture names, library names and
 * whether any part is encrypted. Images assembled in memory by MachOBuilder go to readData, while
 * written files and stored fixtures go through read, which takes a path. The low-level helpers for
 * numbers, text and lists have their own tables at the end. Throughout, an empty Info means that
 * the data was not recognised, whereas a MachOInfo with empty lists means a recognised universal
 * header whose slices yielded nothing.
 */
#include "engine/MachOReader.h"

#include "MachOBuilder.h"
#include "TestSupport.h"

#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <sys/stat.h>

#include <limits>

using Info = std::optional<MachOInfo>;
// Lets Qt Test store the type in a data column and fetch it again by name.
Q_DECLARE_METATYPE(Info)

// Readable failure messages for QCOMPARE on results.
char *toString(const Info &info)
{
    // Both results are allocated with qstrdup because Qt Test releases the text with delete[];
    // returning a literal would break that.
    if (!info)
        return qstrdup("nothing");
    const QString text =
        QStringLiteral("{[%1], [%2], %3}")
            .arg(info->architectures.join(QLatin1String(", ")), info->dylibs.join(QLatin1String(", ")),
                 info->encrypted ? QStringLiteral("encrypted") : QStringLiteral("clear"));
    return qstrdup(text.toUtf8().constData());
}

namespace {

using namespace MachOBuilder;

const QByteArray libSystem = "/usr/lib/libSystem.B.dylib";
const QByteArray uiKit = "/System/Library/Frameworks/UIKit.framework/UIKit";
const QByteArray foundation = "/System/Library/Frameworks/Foundation.framework/Foundation";

// Builds an expected result. The defaults describe an image without libraries that is not
// encrypted, so a row names only what differs.
MachOInfo info(const QStringList &architectures, const QList<QByteArray> &dylibs = {}, bool encrypted = false)
{
    MachOInfo result{architectures, {}, encrypted};
    for (const QByteArray &name : dylibs)
        result.dylibs.append(QString::fromUtf8(name));
    return result;
}

// The two flags choose 64-bit and little-endian; the big-endian x86 row below passes false for
// both.
QByteArray x86_64(const QList<LoadCommand> &commands)
{
    return thin(cpuX86_64, true, true, commands);
}

} // namespace

// The slots are only declared here. Qt Test runs them in this order and calls each _data slot
// before the slot it belongs to.
class TestMachOReader : public QObject {
    Q_OBJECT

private slots:
    void readData_data();
    void readData();
    void universal_data();
    void universal();
    void readFile();
    void fixtures_data();
    void fixtures();
    void cpuName_data();
    void cpuName();
    void u32_data();
    void u32();
    void cString_data();
    void cString();
    void unique_data();
    void unique();
};

void TestMachOReader::readData_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<Info>("expected");

    // The unrelated command between the two libraries must be stepped over by its size, and the
    // libraries must keep their order.
    QTest::newRow("arm64, libraries in load-command order, cryptid 1")
        << arm64({dylib(libSystem), other(lcUuid), dylib(uiKit, lcLoadWeakDylib), encryption(1)})
        << Info(info({"arm64"}, {libSystem, uiKit}, true));
    // The presence of the command does not mean encryption; its value decides. The result equals
    // that of the next row, which has no such command.
    QTest::newRow("cryptid 0") << arm64({dylib(libSystem), encryption(0)})
                               << Info(info({"arm64"}, {libSystem}));
    QTest::newRow("no encryption command") << arm64({dylib(libSystem)}) << Info(info({"arm64"}, {libSystem}));
    // The commands numbered 0x20 and 0xE also carry a name, but they are not among the five kinds
    // collected.
    QTest::newRow("all five library commands")
        << arm64({dylib("id", lcIdDylib), dylib("load"), dylib("weak", lcLoadWeakDylib),
                  dylib("reexport", lcReexportDylib), dylib("upward", lcLoadUpwardDylib), dylib("lazy", 0x20),
                  dylib("dylinker", 0xE)})
        << Info(info({"arm64"}, {"id", "load", "weak", "reexport", "upward"}));
    QTest::newRow("duplicate and empty names dropped")
        << arm64({dylib(libSystem), dylib(""), dylib(uiKit), dylib(libSystem)})
        << Info(info({"arm64"}, {libSystem, uiKit}));
    QTest::newRow("32-bit little-endian arm, 32-bit encryption command")
        << thin(cpuArm, false, true, {dylib(libSystem), encryption(1, false)})
        << Info(info({"arm"}, {libSystem}, true));
    // The encryption value here is 7: anything other than zero counts as encrypted.
    QTest::newRow("32-bit big-endian x86")
        << thin(cpuX86, false, false, {dylib(libSystem), encryption(7, false)})
        << Info(info({"x86"}, {libSystem}, true));
    // A CPU type without a known name is printed in decimal: 0x01000012 is 16777216 + 18 =
    // 16777234.
    QTest::newRow("64-bit big-endian, unknown CPU")
        << thin(0x01000012, true, false, {dylib(libSystem)}) << Info(info({"cpu_16777234"}, {libSystem}));
    // A 32-bit header has 28 bytes. The four zero bytes bring the data to 32, the least that is
    // accepted; the row with the header cut below 32 bytes shows the same image without them.
    QTest::newRow("32-bit header and no commands")
        << thin(cpuArm, false, true, {}, 0) + QByteArray(4, '\0') << Info(info({"arm"}));

    // Truncated and malformed commands keep what was read before the fault.
    QTest::newRow("command size 4 ends the scan")
        << arm64({dylib(libSystem), other(lcUuid, 4), dylib(uiKit), encryption(1)})
        << Info(info({"arm64"}, {libSystem}));
    // The command claims 64 bytes, but only 8 + 16 = 24 are there.
    QTest::newRow("command running past the end of the file")
        << arm64({dylib(libSystem), LoadCommand{lcUuid, {}, QByteArray(16, '\0'), 64}})
        << Info(info({"arm64"}, {libSystem}));
    // In 32-bit arithmetic adding 0xFFFFFFF8 would move the cursor back by 8 bytes. The position
    // must be computed wider, so that it lands past the end and stops the scan before the second
    // library.
    QTest::newRow("command size that would wrap a 32-bit cursor")
        << arm64({dylib(libSystem), LoadCommand{lcUuid, {}, QByteArray(16, '\0'), 0xFFFFFFF8}, dylib(uiKit)})
        << Info(info({"arm64"}, {libSystem}));
    // The header promises 40 commands and one exists; the end of the data ends the scan, and the
    // one library is kept.
    QTest::newRow("header claims more commands than present")
        << thin(cpuArm64, true, true, {dylib(libSystem)}, 40) << Info(info({"arm64"}, {libSystem}));
    // 8 + 16 + 24 bytes: the name offset equals the command's size.
    QTest::newRow("name offset at the command's end")
        << arm64({LoadCommand{lcLoadDylib,
                              {48, 0, 0, 0},
                              QByteArray("/usr/lib/libz.dylib").leftJustified(24, '\0'),
                              {}},
                  dylib(libSystem)})
        << Info(info({"arm64"}, {libSystem}));
    // Added to the command's start in 32 bits, 0xFFFFFFFC would wrap to 4 bytes before the
    // command.
    QTest::newRow("name offset near 2^32")
        << arm64(
               {LoadCommand{lcLoadDylib, {0xFFFFFFFC, 0, 0, 0}, "/usr/lib/libz.dylib", {}}, dylib(libSystem)})
        << Info(info({"arm64"}, {libSystem}));
    // The claimed size of 30 is the 24 fixed bytes plus the 6 letters, with no terminator. The
    // name must not run into the next command, which begins at byte 30 although that is not a
    // multiple of 8.
    QTest::newRow("unterminated name stops at the command's end")
        << arm64({LoadCommand{lcLoadDylib, {24, 0, 0, 0}, "libfoo", 30}, dylib(libSystem)})
        << Info(info({"arm64"}, {"libfoo", libSystem}));
    // Offset 20 is the last of the four fields, whose bytes 41 41 41 41 read as "AAAA". An offset
    // inside the fixed fields is accepted as long as it lies within the command.
    QTest::newRow("name offset pointing at a later field")
        << arm64({LoadCommand{lcLoadDylib, {20, 0, 0, 0x41414141}, "", {}}})
        << Info(info({"arm64"}, {"AAAA"}));
    // Text that is not valid UTF-8 reads as empty, and empty names are not listed.
    QTest::newRow("invalid UTF-8 name dropped")
        << arm64({dylib("/usr/lib/\xFF\xFE.dylib"), dylib(libSystem)}) << Info(info({"arm64"}, {libSystem}));
    // The command has only 16 bytes, and its encryption value would start at byte 16, which is
    // past the end of the file. The image counts as not encrypted.
    QTest::newRow("encryption command cut off by the end of the file")
        << arm64({dylib(libSystem), LoadCommand{lcEncryptionInfo64, {0x4000, 0x8000}, {}, {}}})
        << Info(info({"arm64"}, {libSystem}));

    {
        QList<LoadCommand> commands;
        QList<QByteArray> names;
        for (int i = 0; i < 512; ++i) {
            names.append("lib" + QByteArray::number(i));
            commands.append(dylib(names.last()));
        }
        // This is command 513 and the encryption command is 514. Both lie beyond the limit, so the
        // expected result has libraries lib0 to lib511 and no encryption.
        commands.append(dylib("lib512"));
        commands.append(encryption(1));
        QTest::newRow("at most 512 load commands") << arm64(commands) << Info(info({"arm64"}, names));
    }

    QTest::newRow("15 bytes") << arm64({}).left(15) << Info();
    QTest::newRow("16 zero bytes") << QByteArray(16, '\0') << Info();
    // The literal is split because a hexadecimal escape takes in all hex digits that follow, and
    // the E of ELF would be read as part of it.
    QTest::newRow("unknown magic") << QByteArray("\x7F"
                                                 "ELF")
                                          .leftJustified(64, '\0')
                                   << Info();
    QTest::newRow("thin header cut below 32 bytes") << thin(cpuArm, false, true, {}) << Info();
    {
        QByteArray fat64 = fat({arm64({dylib(libSystem)})});
        // Changes only the magic of an otherwise readable universal file, so the magic alone
        // causes the rejection.
        putU32(fat64, 0, 0xCAFEBABF, false);
        QTest::newRow("64-bit universal magic is not recognised") << fat64 << Info();
    }
}

// Expected and actual results are compared as optionals, so an unrecognised image must give an
// empty one and not an empty MachOInfo.
void TestMachOReader::readData()
{
    QFETCH(QByteArray, data);
    QFETCH(Info, expected);
    QCOMPARE(MachOReader::readData(data), expected);
}

void TestMachOReader::universal_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<Info>("expected");

    const QByteArray arm = arm64({dylib(libSystem), dylib(uiKit)});
    const QByteArray intel = x86_64({dylib(libSystem), dylib(foundation), encryption(1)});
    // libSystem is in both slices but listed once, and the libraries follow slice order. One
    // encrypted slice marks the whole file.
    const Info both = info({"arm64", "x86_64"}, {libSystem, uiKit, foundation}, true);
    QTest::newRow("arm64 + x86_64, libraries merged") << fat({arm, intel}) << both;
    QTest::newRow("swapped header") << fat({arm, intel}, true) << both;
    QTest::newRow("slice order kept")
        << fat({intel, arm}) << Info(info({"x86_64", "arm64"}, {libSystem, foundation, uiKit}, true));
    // The subtype is not part of the name, so both slices report "arm64" and the repeat is
    // dropped.
    QTest::newRow("arm64 + arm64e listed once") << fat({arm, arm64({dylib(foundation)}, subtypeArm64e)})
                                                << Info(info({"arm64"}, {libSystem, uiKit, foundation}));
    // The 8 added bytes bring the data to 16. The header is recognised and the result is present
    // but empty.
    QTest::newRow("no slices") << fat({}) + QByteArray(8, '\0') << Info(MachOInfo{});
    {
        QByteArray data = fat({arm});
        putU32(data, fatEntryOffsetField(0), 0xFFFFFFF0, false);
        QTest::newRow("slice offset past the end of the file") << data << Info(MachOInfo{});
    }
    {
        QByteArray data = fat({arm, intel});
        // Offset 0 makes the first slice begin at the universal header itself, which is not a thin
        // image. It is skipped and the second slice is still read.
        putU32(data, fatEntryOffsetField(0), 0, false);
        QTest::newRow("unreadable slice skipped")
            << data << Info(info({"x86_64"}, {libSystem, foundation}, true));
    }
    {
        QList<QByteArray> slices;
        QStringList names;
        // Nine slices with the types 100 to 108 are built and 20 are claimed. Only the first eight
        // are read, so the name for 108 is taken off the expected list.
        for (std::uint32_t cpu = 100; cpu < 109; ++cpu) {
            slices.append(thin(cpu, true, true, {}));
            names.append(QStringLiteral("cpu_%1").arg(cpu));
        }
        names.removeLast();
        QTest::newRow("header claiming 20 slices is read for 8")
            << fat(slices, false, 20) << Info(info(names));
    }
    {
        // Fewer than 32 bytes of the only slice are left.
        QByteArray data = fat({arm});
        data.chop(arm.size() - 16);
        QTest::newRow("slice cut short") << data << Info(MachOInfo{});
    }
}

// Universal files enter through the same readData as thin ones; the magic at the start tells them
// apart.
void TestMachOReader::universal()
{
    QFETCH(QByteArray, data);
    QFETCH(Info, expected);
    QCOMPARE(MachOReader::readData(data), expected);
}

// Reading from a path must agree with reading from memory. A missing file, a directory, an empty
// file and a pipe all give the same empty result, so callers cannot tell from it why nothing was
// read.
void TestMachOReader::readFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray image = fat({arm64({dylib(libSystem), encryption(1)}), x86_64({dylib(uiKit)})});
    const QString path = dir.filePath(QStringLiteral("App"));
    QVERIFY(TestSupport::writeFile(path, image));
    QCOMPARE(MachOReader::read(path), Info(info({"arm64", "x86_64"}, {libSystem, uiKit}, true)));

    QCOMPARE(MachOReader::read(dir.filePath(QStringLiteral("missing"))), Info());
    QCOMPARE(MachOReader::read(dir.path()), Info());
    const QString empty = dir.filePath(QStringLiteral("empty"));
    QVERIFY(TestSupport::writeFile(empty, {}));
    QCOMPARE(MachOReader::read(empty), Info());
    // A pipe must be refused, not read (which would block forever).
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QCOMPARE(MachOReader::read(fifo), Info());
}

void TestMachOReader::fixtures_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QStringList>("architectures");
    // The count is taken after the slices have been merged and repeats dropped.
    QTest::addColumn<int>("dylibCount");
    // The first libraries, in order.
    QTest::addColumn<QStringList>("firstDylibs");
    QTest::addColumn<bool>("encrypted");

    const QString libSys = QString::fromUtf8(libSystem);
    QTest::newRow("thin arm64 app") << "isign_isignTestApp_thin_arm64" << true << QStringList{"arm64"} << 13
                                    << QStringList{libSys,
                                                   "/System/Library/Frameworks/CoreFoundation.framework/"
                                                   "CoreFoundation"}
                                    << false;
    QTest::newRow("universal armv7 + arm64 app")
        << "isign_isignTestApp_fat_unsigned" << true << QStringList{"arm", "arm64"} << 13
        << QStringList{libSys} << false;
    QTest::newRow("FairPlay-encrypted framework")
        << "covidsafe_KeychainSwift_cryptid1" << true << QStringList{"arm", "arm64"} << 9
        << QStringList{"@rpath/KeychainSwift.framework/KeychainSwift"} << true;
    // The two 32-bit slices share one name, so three slices give two architectures.
    QTest::newRow("three slices, two of them 32-bit ARM")
        << "isign_libswiftUIKit.dylib" << true << QStringList{"arm", "arm64"} << 18
        << QStringList{"@rpath/libswiftUIKit.dylib", "/usr/lib/libobjc.A.dylib"} << false;
    QTest::newRow("arm64 + arm64e") << "r2_TrollStore_arm64_arm64e" << true << QStringList{"arm64"} << 15
                                    << QStringList{"/usr/lib/libobjc.A.dylib"} << false;
    QTest::newRow("thin arm64e") << "r2_objc-employee-ios14-arm64e" << true << QStringList{"arm64"} << 4
                                 << QStringList{"/System/Library/Frameworks/Foundation.framework/Foundation"}
                                 << false;
    QTest::newRow("thin armv7, 32-bit encryption command")
        << "r2_TestRTTI-armv7" << true << QStringList{"arm"} << 6
        << QStringList{"/System/Library/Frameworks/Foundation.framework/Foundation"} << false;
    QTest::newRow("simulator x86_64")
        << "r2_InsecurePasswordStore_sim_x86_64" << true << QStringList{"x86_64"} << 8
        << QStringList{"@executable_path/Frameworks/FridaGadget.dylib"} << false;
    // The byte order has to be determined for each slice: the ppc slice is big-endian inside a
    // file whose other slices are little-endian.
    QTest::newRow("universal with a big-endian ppc slice")
        << "r2_fatmach0-3true" << true << QStringList{"x86_64", "x86", "cpu_18"} << 1 << QStringList{libSys}
        << false;
    QTest::newRow("universal with one slice")
        << "r2_flutter_App.framework_App" << true << QStringList{"arm64"} << 2
        << QStringList{"@rpath/App.framework/App", libSys} << false;
    // An empty list of first libraries leaves the names unchecked; only the count of 5 is
    // compared.
    QTest::newRow("x86_64 + arm64e") << "r2_modernobjc_maccatalyst" << true << QStringList{"x86_64", "arm64"}
                                     << 5 << QStringList{} << false;
    // The x86_64 slice also lazily loads x86_64/libhello.dylib, a command that is not read.
    QTest::newRow("slices with different libraries, upward library")
        << "ruby-macho_libinconsistent_fat.dylib" << true << QStringList{"x86", "x86_64"} << 4
        << QStringList{"i386/libhello.dylib", libSys, "x86_64/libextrahello.dylib", "/usr/lib/libz.1.dylib"}
        << false;
    // The name does not start right after the usual 24 bytes, so its offset must be taken from the
    // command.
    QTest::newRow("weak library with its name at offset 28")
        << "ruby-macho_dylib_use_command-weak-delay.bin" << true << QStringList{"x86_64"} << 2
        << QStringList{"/usr/lib/libz.1.dylib", libSys} << false;
    QTest::newRow("dSYM companion") << "fastlane_very-capable-app.dSYM_DWARF" << true << QStringList{"arm64"}
                                    << 0 << QStringList{} << false;
    QTest::newRow("i386 without libraries")
        << "small_macho_i386" << true << QStringList{"x86"} << 0 << QStringList{} << false;
    // With present set to false the remaining columns are placeholders, because the test returns
    // before it looks at them.
    QTest::newRow("28-byte header only")
        << "ruby-macho_big-endian.macho" << false << QStringList{} << 0 << QStringList{} << false;
    QTest::newRow("8-byte universal header") << "ruby-macho_llvm_macho-invalid-fat-header" << false
                                             << QStringList{} << 0 << QStringList{} << false;
    // The universal header is recognised although its slice is not readable, so a result is
    // present with no architecture.
    QTest::newRow("universal whose only slice is cut short")
        << "ruby-macho_llvm_macho-invalid-fat_cputype" << true << QStringList{} << 0 << QStringList{}
        << false;
    // In these files the header is intact and only the commands are faulty. The architecture is
    // still reported, and no library is taken from them.
    for (const char *name :
         {"ruby-macho_invalid-lcstr-offset.macho", "ruby-macho_load-cmdsize-too-large.macho",
          "ruby-macho_load-cmdsize-too-small.macho", "ruby-macho_truncated-load-commands.macho",
          "ruby-macho_unaligned-cmdsize.macho"}) {
        QTest::newRow(name) << name << true << QStringList{"x86_64"} << 0 << QStringList{} << false;
    }
}

void TestMachOReader::fixtures()
{
    QFETCH(QString, file);
    QFETCH(bool, present);
    QFETCH(QStringList, architectures);
    QFETCH(int, dylibCount);
    QFETCH(QStringList, firstDylibs);
    QFETCH(bool, encrypted);

    // The macro also declares path, which the next line uses.
    ZT_REQUIRE_FIXTURE(path, QStringLiteral("macho/") + file);
    const Info result = MachOReader::read(path);
    QCOMPARE(result.has_value(), present);
    // Returns before the optional is dereferenced, since it is empty for these rows.
    if (!present)
        return;
    QCOMPARE(result->architectures, architectures);
    QCOMPARE(result->dylibs.size(), dylibCount);
    // mid stops at the end of a shorter list, so too few libraries fail the comparison and are not
    // read out of range.
    QCOMPARE(result->dylibs.mid(0, firstDylibs.size()), firstDylibs);
    QCOMPARE(result->encrypted, encrypted);
    // Dropping repeats and empty names again must change nothing, which shows that the merged list
    // has neither.
    QCOMPARE(MachOReader::unique(result->dylibs), result->dylibs);
}

void TestMachOReader::cpuName_data()
{
    QTest::addColumn<std::uint32_t>("type");
    QTest::addColumn<QString>("name");
    QTest::newRow("arm") << std::uint32_t{12} << "arm";
    QTest::newRow("arm64") << std::uint32_t{0x0100000C} << "arm64";
    QTest::newRow("x86") << std::uint32_t{7} << "x86";
    QTest::newRow("x86_64") << std::uint32_t{0x01000007} << "x86_64";
    // The low bits are 12 as for arm, but the whole value is compared, so this type gets a numeric
    // name: 33554432 + 12 = 33554444.
    QTest::newRow("arm64_32") << std::uint32_t{0x0200000C} << "cpu_33554444";
    QTest::newRow("ppc") << std::uint32_t{18} << "cpu_18";
    // The number is printed as unsigned; a signed conversion would give -1.
    QTest::newRow("all bits") << std::uint32_t{0xFFFFFFFF} << "cpu_4294967295";
}

void TestMachOReader::cpuName()
{
    QFETCH(std::uint32_t, type);
    QFETCH(QString, name);
    QCOMPARE(MachOReader::cpuName(type), name);
}

// The offsets refer to the seven bytes 01 02 03 04 FE FF 00 that the test passes in. A read that
// does not fit entirely gives 0, which looks the same as a stored zero.
void TestMachOReader::u32_data()
{
    QTest::addColumn<std::uint64_t>("offset");
    QTest::addColumn<bool>("littleEndian");
    QTest::addColumn<std::uint32_t>("value");
    QTest::newRow("big-endian") << std::uint64_t{0} << false << std::uint32_t{0x01020304};
    QTest::newRow("little-endian") << std::uint64_t{0} << true << std::uint32_t{0x04030201};
    QTest::newRow("high bytes") << std::uint64_t{2} << false << std::uint32_t{0x0304FEFF};
    // Bytes 3 to 6 are 04 FE FF 00, the last complete group of four; read with the lowest byte
    // first they give 0x00FFFE04.
    QTest::newRow("last four bytes") << std::uint64_t{3} << true << std::uint32_t{0x00FFFE04};
    QTest::newRow("one byte short") << std::uint64_t{4} << false << std::uint32_t{0};
    QTest::newRow("past the end") << std::uint64_t{100} << false << std::uint32_t{0};
    // The offset is 2^64 - 2, so adding 4 wraps around to 2. A bounds check written as offset + 4
    // <= size would let it through.
    QTest::newRow("offset that wraps")
        << std::numeric_limits<std::uint64_t>::max() - 1 << true << std::uint32_t{0};
}

void TestMachOReader::u32()
{
    QFETCH(std::uint64_t, offset);
    QFETCH(bool, littleEndian);
    QFETCH(std::uint32_t, value);
    // The length is given explicitly because the data contains a zero byte.
    QCOMPARE(MachOReader::u32(QByteArrayView("\x01\x02\x03\x04\xFE\xFF\x00", 7), offset, littleEndian),
             value);
}

void TestMachOReader::cString_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<std::uint64_t>("from");
    QTest::addColumn<std::uint64_t>("to");
    QTest::addColumn<QString>("text");
    // The length of 5 keeps the zero byte and the letters after it in the array; without it the
    // data would end at "ab".
    QTest::newRow("stops at the zero byte")
        << QByteArray("ab\0cd", 5) << std::uint64_t{0} << std::uint64_t{5} << "ab";
    // The end position is exclusive: bytes 1 and 2 are taken, byte 3 is not.
    QTest::newRow("stops at to") << QByteArray("abcd") << std::uint64_t{1} << std::uint64_t{3} << "bc";
    QTest::newRow("from at to") << QByteArray("abcd") << std::uint64_t{2} << std::uint64_t{2} << "";
    QTest::newRow("from after to") << QByteArray("abcd") << std::uint64_t{3} << std::uint64_t{1} << "";
    // An end beyond the data is cut back to the data's size.
    QTest::newRow("to past the data")
        << QByteArray("abcd") << std::uint64_t{2} << std::uint64_t{1000} << "cd";
    QTest::newRow("UTF-8") << QByteArray("Caf\xC3\xA9") << std::uint64_t{0} << std::uint64_t{5}
                           << "Caf\u00E9";
    // One invalid byte empties the whole text; the valid "ab" in front of it is not kept.
    QTest::newRow("invalid byte") << QByteArray("ab\xFF") << std::uint64_t{0} << std::uint64_t{3} << "";
    // The end at 4 separates the two bytes of the last letter, which leaves an incomplete
    // sequence.
    QTest::newRow("cut multi-byte sequence")
        << QByteArray("Caf\xC3\xA9") << std::uint64_t{0} << std::uint64_t{4} << "";
    // C0 AF is a two-byte form of "/", which UTF-8 allows only as a single byte.
    QTest::newRow("overlong encoding")
        << QByteArray("\xC0\xAF") << std::uint64_t{0} << std::uint64_t{2} << "";
    // ED A0 80 would decode to U+D800, half of a UTF-16 pair and not a character of its own.
    QTest::newRow("encoded surrogate")
        << QByteArray("\xED\xA0\x80") << std::uint64_t{0} << std::uint64_t{3} << "";
}

void TestMachOReader::cString()
{
    QFETCH(QByteArray, data);
    QFETCH(std::uint64_t, from);
    QFETCH(std::uint64_t, to);
    QFETCH(QString, text);
    QCOMPARE(MachOReader::cString(data, from, to), text);
}

// The order of first occurrences is kept. Unlike HostScanner::unique, this one treats "A" and "a"
// as different.
void TestMachOReader::unique_data()
{
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("empty") << QStringList{} << QStringList{};
    QTest::newRow("first occurrence kept")
        << QStringList{"b", "a", "b", "c", "a"} << QStringList{"b", "a", "c"};
    QTest::newRow("empty strings dropped") << QStringList{"", "a", "", "b"} << QStringList{"a", "b"};
    QTest::newRow("case matters") << QStringList{"A", "a"} << QStringList{"A", "a"};
}

void TestMachOReader::unique()
{
    QFETCH(QStringList, list);
    QFETCH(QStringList, expected);
    QCOMPARE(MachOReader::unique(list), expected);
}

QTEST_GUILESS_MAIN(TestMachOReader)
#include "tst_machoreader.moc"
