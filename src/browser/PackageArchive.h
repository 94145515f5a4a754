#pragma once

#include "FileNode.h"

#include "platform/SafeFile.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class ZipBundle;

// A package browsed straight from its archive: the tree comes from the central directory, as unpacking
// would lay it out, and each entry is read from the archive when it is looked at. Only archives that
// every unpacker would unpack alike are taken (the package reader's rules); the rest are unpacked. Reads
// follow links only while they stay inside the package, as reads beneath an unpacked folder do. Safe to
// read from several threads at once.
class PackageArchive : public std::enable_shared_from_this<PackageArchive> {
public:
    // Nothing when the package cannot be read in place (`why` says why); `browseFolder` is where the
    // package is unpacked when the user needs it on disk.
    static std::shared_ptr<PackageArchive> open(const QString &ipaPath, const QString &browseFolder,
                                                QString *why = nullptr);
    ~PackageArchive();

    const QString &ipaPath() const { return m_ipaPath; }
    const QString &browseFolder() const { return m_browseFolder; }

    // The package's tree: the root (id "", named after the browse folder) with every entry below it,
    // folders implied by paths included, the unpack marker left out at every depth.
    FileNodePtr tree() const;

    // The size of the file `relative` leads to, or nothing.
    std::optional<std::int64_t> size(const QString &relative) const;
    // Whether `relative` leads to a file that can be read (a link only when it stays inside the package).
    bool isReadable(const QString &relative) const;
    // The first `count` bytes of the file `relative` leads to (fewer for a shorter file); empty when it
    // is no readable file.
    QByteArray head(const QString &relative, qsizetype count) const;
    // The whole file in memory, when it is a readable file of at most `inMemoryBytes`.
    std::optional<QByteArray> read(const QString &relative) const;
    // The whole file as a descriptor of its own, for readers that need one: inflated into memory, or for
    // a large file into an unnamed file in the work folder that vanishes when closed. Not open when it is
    // no readable file, is damaged or does not fit.
    SafeFile::Handle open(const QString &relative) const;

    // Files up to this size are held in memory when opened; larger ones go to the work folder.
    static constexpr std::int64_t inMemoryBytes = std::int64_t(64) << 20;

private:
    PackageArchive(std::unique_ptr<ZipBundle> package, QString ipaPath, QString browseFolder);

    std::unique_ptr<ZipBundle> m_package;
    QString m_ipaPath;
    QString m_browseFolder;
};
