/*
 * Builds numbered, x-padded lines and counts how many appear consecutively from 1 in a list of
 * rows, rejoining wrapped ones.
 */
#include "FloodLines.h"

CString FloodLine(unsigned long number, unsigned long width)
{
    CString line;
    line.Format(L"line %07lu ", number);
    // Number 1 gives 13 characters, so width 20 adds seven x's and width 10 none.
    if (static_cast<unsigned long>(line.GetLength()) < width)
        line += CString(L'x', static_cast<int>(width) - line.GetLength());
    return line;
}

FloodInPane FindFloodLines(const std::vector<CString>& lines, size_t start, unsigned long count, unsigned long width)
{
    FloodInPane found;
    found.end = start;
    for (unsigned long number = 1; number <= count; ++number) {
        const CString expected = FloodLine(number, width);
        CString joined;
        size_t next = found.end;
        // An empty row ends the join early, leaving it too short to match.
        while (next < lines.size() && joined.GetLength() < expected.GetLength() && !lines[next].IsEmpty())
            joined += lines[next++];
        if (joined != expected)
            break;
        ++found.shown;
        if (next - found.end > 1)
            ++found.split;
        // Moves only after a match, so end stays one past the last matched row.
        found.end = next;
    }
    return found;
}
