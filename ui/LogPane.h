#pragma once

#include "Framework.h"

#include <vector>

// Gives the pane its light grey background, or, while high contrast is on, the theme's window
// colour: the text always has the theme's colour, white in a dark theme.
void ColorLogPane(CRichEditCtrl& pane);

// Adds one line at the end of the log pane and brings the end into view. A line that does not
// end with a line feed gets CR LF; an empty line adds nothing. Does nothing without a live pane.
void AppendLogLine(CRichEditCtrl& pane, const CString& line);

// Adds the lines as one insertion and brings the end into view once; the pane ends up with the
// same text as one AppendLogLine per line.
void AppendLogLines(CRichEditCtrl& pane, const std::vector<CString>& lines);
