#pragma once

#include "platform/AppError.h"
#include "platform/Expected.h"
#include "platform/SafeFile.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>

// Checked before any package is unpacked: what the archive declares must fit the work folder's file
// system with room to spare, and its entry count must stay below a cap. unzip then runs with a file-size
// limit just above the largest entry declared, so an entry that lies about its size cannot write more
// than it declared; the total is watched while it writes (PackageUnpack).
namespace UnpackGuard {

struct Limits {
    std::int64_t reserveBytes = 1'000'000'000; // left free after unpacking
    std::int64_t entryCap = 100'000;           // a package must hold fewer entries
    std::optional<std::int64_t> freeBytes;     // the file system's free space; measured when unset
};

struct Allowance {
    std::int64_t fileSizeLimit = 0;    // bytes any one unpacked file may reach
    std::int64_t declaredLargest = -1; // -1 when the archive's directory could not be read
};

inline constexpr int tooLargeCode = 21;
inline constexpr int tooManyEntriesCode = 22;

// Refuses with a clear error naming the sizes, or gives what unzip may write into `folder` (an
// existing folder on the file system the package is unpacked to). An archive whose directory cannot be
// read is not refused here (unzip gives its own error for it); its files are then held below the free
// space.
Expected<Allowance> check(const SafeFile::Handle &package, const QString &folder, const Limits &limits = {});

// The free space of the file system that holds `folder` (or the open folder `folderFd`), or nothing
// when it cannot be measured.
std::optional<std::int64_t> freeSpace(const QString &folder);
std::optional<std::int64_t> freeSpace(int folderFd);

// The program and arguments that run `unzip` with `arguments`, under the allowance's file-size limit.
std::pair<QString, QStringList> command(const QString &unzip, const QStringList &arguments,
                                        const Allowance &allowance);

// What a failed unzip reports instead of its own words when the file-size limit stopped it: unzip then
// either dies of SIGXFSZ (status 128 + signal, as the shell reports it) or, where that signal is ignored,
// blames a full disk; either way a file it wrote below `folder` has reached the limit.
std::optional<AppError> limitError(int status, const QString &folder, const Allowance &allowance);

} // namespace UnpackGuard
