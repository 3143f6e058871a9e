#pragma once

#include "Framework.h"

#include <chrono>
#include <optional>
#include <vector>

// Gives the pane its light grey background, or, while high contrast is on, the theme's window
// colour: the text always has the theme's colour, white in a dark theme.
void ColorLogPane(CRichEditCtrl& pane);

// Takes away the OLE drop target that a rich edit registers for itself once OLE runs. A read-only
// one refuses whatever is dropped on it, and the pane covers most of the dialog: most drops would
// never reach the dialog's WM_DROPFILES.
void LeaveDropsToTheDialog(CRichEditCtrl& pane);

// Adds one line at the end of the log pane and brings the end into view. A line that does not
// end with a line feed gets CR LF; an empty line adds nothing. Does nothing without a live pane.
void AppendLogLine(CRichEditCtrl& pane, const CString& line);

enum class PanePaint {
    Now,
    // Left as it stands on the screen until a later batch is painted Now, which the caller
    // makes sure follows; meanwhile the pane takes input with its new text.
    WithALaterBatch,
};

// Adds the lines as one insertion and brings the end into view once; the pane ends up with the
// same text as one AppendLogLine per line.
void AppendLogLines(CRichEditCtrl& pane, const std::vector<CString>& lines, PanePaint paint = PanePaint::Now);

// Under Wine a paint of the pane costs some 15-25 ms whatever the batch (docs/performance.md,
// "The log pane's costs"), as much as taking and inserting a few hundred lines; while lines
// come faster than that, painting fewer of the batches lets the window take more of them.
constexpr std::chrono::milliseconds kFloodRepaintInterval{200};

// When a batch of lines is painted: at once when no more lines wait, so that a single line and
// the last lines of a flood show at once; otherwise only once `interval` has passed since the
// last paint.
class LogPaneRepaints {
public:
    using Clock = std::chrono::steady_clock;
    explicit LogPaneRepaints(Clock::duration interval = kFloodRepaintInterval) : m_interval(interval) {}
    PanePaint ForBatch(Clock::time_point now, bool moreLinesWaiting);

private:
    Clock::duration m_interval;
    std::optional<Clock::time_point> m_lastPaint;
};
