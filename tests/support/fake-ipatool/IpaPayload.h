#pragma once

#include <QByteArray>
#include <QString>

// The bytes a download writes: the test's fixture, or a small package built here, and its "patched" form
// with iTunesMetadata.plist added the way the real tool adds it.
namespace IpaPayload {

// A stored-entry zip with Payload/<Name>.app/Info.plist.
QByteArray minimalIpa(const QString &bundleId, const QString &version);
QByteArray metadataPlist(qint64 id, const QString &bundleId, const QString &name, const QString &version);
// `zip` with one more stored entry; an empty array when `zip` is not a plain single-disk archive.
QByteArray withEntry(const QByteArray &zip, const QByteArray &name, const QByteArray &data);

} // namespace IpaPayload
