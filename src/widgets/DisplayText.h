#pragma once

#include <QString>

#include <vector>

// A text as a text area holds it, and the way back to the text as given. The area lays out a whole line
// at once, so one 2 MB line (a minified script) would stall the UI thread on every layout: lines longer
// than `maxBlock` are cut into several display lines, preferably after a space or a punctuation mark.
// Line breaks (LF, CR LF, CR, U+2029) become one LF each, and characters the text document would read as
// structure (frame markers) become U+FFFD, so every display line holds the characters of the original
// one for one. Built off the UI thread; immutable afterwards.
struct DisplayText {
    // Long enough that the cuts are rare, short enough that laying out one display line stays cheap.
    static constexpr qsizetype defaultMaxBlock = 4096;

    QString text;
    // For each display line, where it starts in `text` and in the original.
    std::vector<qsizetype> displayStarts;
    std::vector<qsizetype> originalStarts;
    qsizetype originalSize = 0;

    static DisplayText build(const QString &original, qsizetype maxBlock = defaultMaxBlock);

    qsizetype lineCount() const { return qsizetype(displayStarts.size()); }
    // Positions between characters, mapped in both directions. A position on a line break maps to the end
    // of the line's text before the break; a cut inserted here maps to the same original position on both
    // of its sides.
    qsizetype toOriginal(qsizetype displayPosition) const;
    qsizetype toDisplay(qsizetype originalPosition) const;
    // How many cuts were inserted into lines that were too long.
    qsizetype cutCount() const { return m_cuts; }

private:
    qsizetype lineLength(qsizetype line) const;
    qsizetype m_cuts = 0;
};
