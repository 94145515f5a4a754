#pragma once

#include "engine/AnalysisRecord.h"

#include <QList>
#include <QString>

#include <optional>

// The analysis history on disk: "analyses.json" in the support folder. A file that cannot be read or
// decoded is never written over: the next save moves it aside first, so nothing the user had is lost.
class HistoryStore {
public:
    // The history file's path in the support folder as it is now.
    static QString path();

    // The records in the file, newest first; nothing when there is no file. An unreadable file also
    // gives nothing, and is remembered for the next save.
    std::optional<QList<AnalysisRecord>> load();
    // Writes the records, replacing the file atomically. Failures are ignored.
    void save(const QList<AnalysisRecord> &records);

private:
    bool m_unreadable = false;
};
