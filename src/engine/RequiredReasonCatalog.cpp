/*
 * Holds a fixed table of API categories with the symbols that reveal each, and answers two
 * questions about it. isListed() checks one symbol against a sorted flat index, which suits
 * walking a whole symbol table, while categoriesFor() puts the symbols of each category to the
 * caller's predicate. Table and index are built on first use and kept for the life of the program.
 */
#include "RequiredReasonCatalog.h"

#include <algorithm>
#include <initializer_list>

namespace RequiredReasonCatalog {

namespace {

// The views point at the characters of the arguments without copying them, so symbols must be
// string literals or otherwise outlive the catalogue.
RequiredReasonCategory category(const char *name, std::initializer_list<const char *> symbols)
{
    RequiredReasonCategory result{QString::fromLatin1(name), {}};
    for (const char *symbol : symbols)
        result.symbols.append(QByteArrayView(symbol));
    return result;
}

QList<RequiredReasonCategory> buildCatalogue()
{
    // The "$INODE64" and "64" spellings are what older and Intel builds import for the same calls. The
    // attribute-list calls read timestamps and volume capacity alike, so they count for both.
    return {
        category("NSPrivacyAccessedAPICategoryFileTimestamp",
                 {"_stat", "_fstat", "_lstat", "_fstatat", "_stat$INODE64", "_fstat$INODE64",
                  "_lstat$INODE64", "_fstatat$INODE64", "_stat64", "_fstat64", "_lstat64", "_getattrlist",
                  "_fgetattrlist", "_getattrlistat", "_getattrlistbulk"}),
        category("NSPrivacyAccessedAPICategorySystemBootTime", {"_mach_absolute_time"}),
        category("NSPrivacyAccessedAPICategoryDiskSpace",
                 {"_statfs", "_fstatfs", "_statvfs", "_fstatvfs", "_statfs$INODE64", "_fstatfs$INODE64",
                  "_statfs64", "_fstatfs64", "_getattrlist", "_fgetattrlist", "_getattrlistat"}),
        category("NSPrivacyAccessedAPICategoryActiveKeyboards", {"_OBJC_CLASS_$_UITextInputMode"}),
        category("NSPrivacyAccessedAPICategoryUserDefaults",
                 {"_OBJC_CLASS_$_NSUserDefaults", "_CFPreferencesCopyAppValue", "_CFPreferencesCopyValue",
                  "_CFPreferencesCopyMultiple", "_CFPreferencesSetAppValue", "_CFPreferencesSetValue",
                  "_CFPreferencesSetMultiple", "_CFPreferencesGetAppBooleanValue",
                  "_CFPreferencesGetAppIntegerValue", "_CFPreferencesAppSynchronize",
                  "_CFPreferencesSynchronize", "_CFPreferencesCopyKeyList"}),
    };
}

// Every listed symbol once, sorted, for lookups while a symbol table is walked.
QList<QByteArrayView> buildIndex()
{
    QList<QByteArrayView> index;
    for (const RequiredReasonCategory &entry : all())
        index += entry.symbols;
    std::sort(index.begin(), index.end());
    // unique() only drops equal neighbours, hence the sort first. _getattrlist, listed under both
    // file timestamps and disk space, is left once.
    index.erase(std::unique(index.begin(), index.end()), index.end());
    return index;
}

} // namespace

const QList<RequiredReasonCategory> &all()
{
    static const QList<RequiredReasonCategory> catalogue = buildCatalogue();
    return catalogue;
}

bool isListed(QByteArrayView symbol)
{
    // Building the index calls all(), so the catalogue exists first; binary_search relies on the
    // index staying in the order buildIndex() sorted it.
    static const QList<QByteArrayView> index = buildIndex();
    return std::binary_search(index.begin(), index.end(), symbol);
}

QStringList categoriesFor(const std::function<bool(QByteArrayView)> &imports)
{
    QStringList result;
    for (const RequiredReasonCategory &entry : all()) {
        // Stops at the first imported symbol, so a category is added once however many of its
        // symbols are imported.
        if (std::any_of(entry.symbols.begin(), entry.symbols.end(), imports))
            result.append(entry.category);
    }
    return result;
}

} // namespace RequiredReasonCatalog
