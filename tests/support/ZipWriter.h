#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Builds small ZIP archives in memory for tests: stored (uncompressed) entries, folders and symbolic
// links, with Unix modes in the external attributes so unzip restores them.
class ZipWriter {
public:
    void addFile(const QString &name, const QByteArray &data, unsigned mode = 0644);
    void addDirectory(const QString &name, unsigned mode = 0755);
    void addSymlink(const QString &name, const QString &target);
    // An entry exactly as given: its name (a trailing "/" makes a folder) and the whole stored mode, type
    // bits included or not.
    void addRaw(const QString &name, const QByteArray &data, unsigned storedMode);

    QByteArray bytes() const;
    bool writeTo(const QString &path) const;

private:
    struct Entry {
        QByteArray name;
        QByteArray data;
        unsigned unixMode;
    };
    QList<Entry> m_entries;
};
