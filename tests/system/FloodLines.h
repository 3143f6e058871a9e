#pragma once
// Finds the fake archiver's "flood COUNT WIDTH" output among the log pane's lines.

#include "CString.h"

#include <vector>

// The flood line with that number, as the fake archiver prints it (without its line break).
CString FloodLine(unsigned long number, unsigned long width);

struct FloodInPane {
    unsigned long shown = 0;  // flood lines found whole and in order
    unsigned long split = 0;  // of those, lines that came in pieces
    size_t end = 0;           // index of the first pane line after the last one found
};

// Matches the flood lines one after another from lines[start] on, until one does not match.
// The reader cuts a line where one of its reads ends only when no more output was waiting then
// (and the pane drops the empty line that a cut between CR and LF gives). The fake archiver
// writes whole lines, so its flood should come uncut; a line in pieces is still matched, and
// counted as split, so that a cut shows as such rather than as every line after it lost.
FloodInPane FindFloodLines(const std::vector<CString>& lines, size_t start, unsigned long count, unsigned long width);
