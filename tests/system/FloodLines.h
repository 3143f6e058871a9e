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
// The reader cuts a line wherever one of its reads ends (and the pane drops the empty line
// that a cut between CR and LF gives), so a flood line may take several pane lines.
FloodInPane FindFloodLines(const std::vector<CString>& lines, size_t start, unsigned long count, unsigned long width);
