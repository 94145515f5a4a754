#pragma once

#include "JsonLine.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

// Everything the stand-in prints goes through here, so that the shapes a run can be asked for (CR LF
// endings, no final line feed, JSON on standard error, progress frames glued to the JSON...) apply to
// whatever the command prints. The last JSON line is held back until the run ends, because only then is
// it known to be the last.
class Output {
public:
    Output(bool json, QByteArray fixedTime);

    bool json() const { return m_json; }
    void print(const JsonLine &line);
    void plainLine(int fd, QByteArrayView text); // with the current line ending
    void raw(int fd, QByteArrayView bytes);
    // One frame of the old progress bar: carriage return, no line feed.
    void progressFrame(qint64 done, qint64 total);
    void flush();
    // The normal end of a run: the held line goes out with the final shapes.
    void finish();
    QByteArray timeValue() const;

    bool crlf = false;
    bool noFinalNewline = false;
    bool jsonToStderr = false;
    QByteArray invalidInsideJson;     // spliced into the final JSON line
    QByteArray trailingArray;         // a JSON array line printed after the final object
    std::optional<bool> finalSuccess; // forces "success" in the final line

private:
    struct Pending {
        JsonLine line;
        int fd = 1;
        QByteArray prefix;
    };
    QByteArray render(const JsonLine &line, bool last) const;
    QByteArray lineEnd() const { return crlf ? "\r\n" : "\n"; }

    bool m_json;
    QByteArray m_fixedTime;
    std::optional<Pending> m_pending;
    bool m_afterFrames = false;
};
