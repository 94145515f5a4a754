#pragma once

#include <QString>

#include <cstdint>

// Where the application keeps its files: the folder "Zentrope" in the user's data folder
// ($XDG_DATA_HOME, else ~/.local/share). Every call creates the folder it names when it is missing;
// a failure to create is ignored and the path is returned all the same.
namespace AppPaths {

QString support();
// A folder inside the support folder: "ipas", "work", "icons".
QString child(const QString &name);

struct DirectoryStats {
    std::int64_t bytes = 0;
    int files = 0;
    bool operator==(const DirectoryStats &) const = default;
};

// Regular files below `path` (links and hidden entries not counted, hidden folders not entered).
DirectoryStats directoryStats(const QString &path);

} // namespace AppPaths
