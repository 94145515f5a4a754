/*
 * Turns a text into display lines of bounded length and maps positions between the two forms. The
 * builder records, for each display line, where it starts in both texts; the two start tables have
 * equal length and both rise strictly. The mapping functions binary-search one table, then carry
 * the offset within the line over to the other, which works because a line's characters correspond
 * one for one.
 */
#include "widgets/DisplayText.h"

#include <algorithm>

namespace {

bool isBreak(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator;
}

// Where a long line may be cut without splitting a word of prose or a token of code more than needed.
bool isCutOpportunity(QChar c)
{
    switch (c.unicode()) {
    case ' ':
    case '\t':
    case ',':
    case ';':
    case '{':
    case '}':
    case '(':
    case ')':
    case '[':
    case ']':
        return true;
    default:
        return false;
    }
}

// The end of a piece of a long line that starts at `start`: near `start + maxBlock`, after a cut
// opportunity when one lies in the last eighth, never between a surrogate pair or before a combining mark.
qsizetype pieceEnd(const QString &text, qsizetype start, qsizetype lineEnd, qsizetype maxBlock)
{
    // With start 0 and a block of 4096, the scan below looks at the last 512 characters, from 4096
    // back to 3585. It returns the position after the character found, so a space or bracket stays
    // at the end of the earlier piece.
    qsizetype end = start + maxBlock;
    if (end >= lineEnd)
        return lineEnd;
    const qsizetype earliest = end - maxBlock / 8;
    for (qsizetype i = end; i > earliest; --i)
        if (isCutOpportunity(text[i - 1]))
            return i;
    // Reading text[end] is within bounds because end is below lineEnd here. Stopping at start + 1
    // keeps the piece from becoming empty, which would keep the loop in build from advancing.
    while (end > start + 1 && (text[end].isLowSurrogate() || text[end].isMark()))
        --end;
    return end;
}

} // namespace

DisplayText DisplayText::build(const QString &original, qsizetype maxBlock)
{
    // Raises zero, negative and tiny limits, so that the division below is valid and an eighth of
    // the block is at least 2.
    maxBlock = std::max<qsizetype>(maxBlock, 16);
    DisplayText result;
    result.originalSize = original.size();
    result.text.reserve(original.size() + original.size() / maxBlock + 1);
    const QChar *source = original.constData();
    const qsizetype size = original.size();
    qsizetype lineStart = 0;
    while (true) {
        qsizetype lineEnd = lineStart;
        while (lineEnd < size && !isBreak(source[lineEnd]))
            ++lineEnd;
        qsizetype pieceStart = lineStart;
        // Runs at least once, so an empty line still gets its entry in both tables, and an empty
        // text yields one empty display line.
        do {
            const qsizetype end = pieceEnd(original, pieceStart, lineEnd, maxBlock);
            if (pieceStart != lineStart) {
                result.text.append(QLatin1Char('\n'));
                ++result.m_cuts;
            }
            result.displayStarts.push_back(result.text.size());
            result.originalStarts.push_back(pieceStart);
            result.text.append(source + pieceStart, end - pieceStart);
            pieceStart = end;
        } while (pieceStart < lineEnd);
        // Tested only after the line is recorded: a text ending in a break goes round once more
        // and gets an empty last line.
        if (lineEnd >= size)
            break;
        result.text.append(QLatin1Char('\n'));
        lineStart = lineEnd + 1;
        // CR LF is skipped as a pair but appended as one LF. "ab\r\ncd" becomes "ab\ncd" with
        // display starts 0 and 3 and original starts 0 and 4.
        if (source[lineEnd] == QLatin1Char('\r') && lineStart < size &&
            source[lineStart] == QLatin1Char('\n'))
            ++lineStart;
    }
    // The text document reads these as frame boundaries.
    for (QChar &c : result.text)
        if (c.unicode() == 0xFDD0 || c.unicode() == 0xFDD1)
            c = QChar::ReplacementCharacter;
    return result;
}

qsizetype DisplayText::lineLength(qsizetype line) const
{
    // The 1 taken off is the LF that ends every display line but the last.
    const qsizetype next = line + 1 < lineCount() ? displayStarts[size_t(line + 1)] - 1 : text.size();
    return next - displayStarts[size_t(line)];
}

qsizetype DisplayText::toOriginal(qsizetype displayPosition) const
{
    if (displayStarts.empty())
        return 0;
    displayPosition = std::clamp<qsizetype>(displayPosition, 0, text.size());
    // The first start is 0 and the position is clamped to at least 0, so the search never returns
    // the first entry and the line index is never negative.
    const auto found = std::upper_bound(displayStarts.begin(), displayStarts.end(), displayPosition);
    const qsizetype line = qsizetype(found - displayStarts.begin()) - 1;
    const qsizetype offset = std::min(displayPosition - displayStarts[size_t(line)], lineLength(line));
    return originalStarts[size_t(line)] + offset;
}

qsizetype DisplayText::toDisplay(qsizetype originalPosition) const
{
    if (originalStarts.empty())
        return 0;
    originalPosition = std::clamp<qsizetype>(originalPosition, 0, originalSize);
    const auto found = std::upper_bound(originalStarts.begin(), originalStarts.end(), originalPosition);
    const qsizetype line = qsizetype(found - originalStarts.begin()) - 1;
    // The cap handles positions inside a break: in "ab\r\ncd", original position 3 lies between CR
    // and LF, and its offset 3 is cut to 2, the end of "ab". At an inserted cut the later line
    // wins: if the second piece starts at 4096, that position maps to 4097, past the inserted LF.
    const qsizetype offset = std::min(originalPosition - originalStarts[size_t(line)], lineLength(line));
    return displayStarts[size_t(line)] + offset;
}
