#pragma once

// Files a package may carry to hurt the file previews, made in code (no sample is downloaded), each as
// small as it can be while still doing its damage: manifests that point out of the package, documents
// that loop, bombs that inflate, sparse giants that cost no disk, entries that are no regular file.
//
// They are written below a folder laid out as an unpacked package, `<folder>/package/Payload/Hostile.app`,
// and what they point at lies beside it, outside the package, in `<folder>/outside`: a canary file and a
// FIFO that no preview may ever name, let alone open.
//
// Not in the corpus: a device node inside the package, which only root can create.

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace HostileCorpus {

struct Case {
    QString name;     // short and unique, for a command line: "dash-manifest"
    QString relative; // below the package folder: "Payload/Hostile.app/Media/Manifest.mp4"
    QString group;    // media, lottie, pdf, svg, font, data, image, audio, catalog, entry
    QString attack;   // what it does to a reader that trusts it
};

// Where one corpus lies once written.
struct Layout {
    explicit Layout(const QString &folder);
    QString package;     // the unpacked package's folder (it holds "Payload")
    QString outside;     // the folder beside it
    QString canary;      // a file outside the package
    QString outsideFifo; // a FIFO outside the package
};

// Every case, in a stable order, without writing anything.
QList<Case> cases();
// The case of that name, if there is one.
std::optional<Case> find(const QString &name);

// Writes the corpus into `folder` (which must exist and be empty): every case, or those of the groups
// given, and always the canary and the FIFO outside. Sparse files are made with ftruncate and cost no
// disk; the largest written out is about 60 MB. Nothing on failure, with the reason in `error`.
std::optional<Layout> write(const QString &folder, QString *error = nullptr, const QStringList &groups = {});

} // namespace HostileCorpus
