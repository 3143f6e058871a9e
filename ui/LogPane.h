#pragma once

#include "Framework.h"

#include <richedit.h>

#include <chrono>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

// Gives the pane its light grey background, or, while high contrast is on, the theme's window
// colour: the text always has the theme's colour, white in a dark theme.
void ColorLogPane(CRichEditCtrl& pane);

// Takes away the OLE drop target that a rich edit registers for itself once OLE runs. A read-only
// one refuses whatever is dropped on it, and the pane covers most of the dialog: most drops would
// never reach the dialog's WM_DROPFILES.
void LeaveDropsToTheDialog(HWND pane);

// How much the pane keeps: past either limit, its oldest lines go at once, down to the sizes
// after a trim, the line that says so among them. Under Wine a line takes 4 to 11 KB of the pane,
// 7-Zip's lines some 6 to 7 KB on average and long ones that wrap more, so that a full pane stays
// under 1 GB and leaves a 32-bit process room, also while a trim fills the new pane beside it
// (docs/performance.md, "A day in one dialog").
struct LogPaneBound {
    size_t lines;
    size_t characters;
    size_t linesAfterTrim;
    size_t charactersAfterTrim;
};
constexpr LogPaneBound kLogPaneBound{120000, 8000000, 30000, 2000000};

// A pane made anew past the bound, hidden behind the shown one until it holds what the shown one
// keeps and all that came since, and the text it still has to take, oldest first, each piece with
// its number of lines.
struct LogPaneRefill {
    HWND pane = nullptr;
    std::deque<std::pair<CString, int>> pieces;
    bool laidOut = false;
};

// The pane's lines as the appends made them, each with its length in the pane's character
// positions (a line break is one); the pane itself counts the rows that long lines wrap into.
// Once a trim has begun, they are the lines of the pane on its way (`refill`).
class LogPaneLines {
public:
    explicit LogPaneLines(const LogPaneBound& bound = kLogPaneBound) : m_bound(bound) {}
    // Notes text inserted at the end of the pane.
    void Add(const CString& text);
    bool PastBound() const { return m_lengths.size() > m_bound.lines || m_characters > m_bound.characters; }
    // Counts the oldest lines as gone, down to the sizes after a trim, and the line that says how
    // many have gone over the object's life as the first one. Returns where the lines that stay
    // begin and where the text ends, as they stand before the trim.
    CHARRANGE TakeOldest(CString& removalLine);

    std::optional<LogPaneRefill> refill;
    // The pane that a refilled one replaced, hidden until the next step destroys it.
    HWND replaced = nullptr;
    // Whether steps of a trim are still to come.
    bool Refilling() const { return refill.has_value() || replaced != nullptr; }

private:
    void AddLine(long length);

    LogPaneBound m_bound;
    std::deque<long> m_lengths;
    size_t m_characters = 0;   // of the whole lines
    long m_open = 0;           // of text after the last line break
    bool m_removalLineFirst = false;
    unsigned long long m_removed = 0;
};

// Adds one line at the end of the log pane and brings the end into view. A line that does not
// end with a line feed gets CR LF; an empty line adds nothing. Does nothing without a live pane.
// Past its bound the pane is made anew, its newest lines kept: the new pane is filled behind the
// shown one by ContinueLogPaneRefill, and the shown one meanwhile takes the lines that come.
void AppendLogLine(CRichEditCtrl& pane, LogPaneLines& lines, const CString& line);

// One step of filling the pane made anew, at most some 20 ms under Wine, so that the dialog takes
// input between steps. Once the pane holds all but a few lines, a step gives it those and puts it
// in place of the shown one, so `pane` may refer to another window afterwards; the step after it
// destroys the old pane, which under Wine takes some 2 us a line (docs/performance.md, "A trim that
// the dialog answers through"). Returns whether more steps are needed.
bool ContinueLogPaneRefill(CRichEditCtrl& pane, LogPaneLines& lines);

enum class PanePaint {
    Now,
    // Left as it stands on the screen until a later batch is painted Now, which the caller
    // makes sure follows; meanwhile the pane takes input with its new text.
    WithALaterBatch,
};

// Adds the lines as one insertion and brings the end into view once; the pane ends up with the
// same text as one AppendLogLine per line.
void AppendLogLines(CRichEditCtrl& pane, LogPaneLines& lines, const std::vector<CString>& batch,
                    PanePaint paint = PanePaint::Now);

// Under Wine a batch costs some 15-25 ms whatever its size, most of it the paint (docs/performance.md,
// "The log pane's costs"), and taking a line some 50 us. While the job's lines keep coming, they
// gather and go to the pane as one batch, inserted and painted, every kLinePace; as soon as the
// dialog has caught up with them (a look finds no new line, or takes the last of those that waited
// behind the lines it took before), at once, so that the last line of a pause shows within two
// looks and a batch. A line that comes once kLinePace has passed since the last batch goes at once.
constexpr std::chrono::milliseconds kLinePace{250};
// How often the dialog looks for new lines while lines gather; meanwhile it leaves them in its
// queue, so that it does not wake up for each line.
constexpr std::chrono::milliseconds kLineLook{20};
// A flood's lines go to the pane in batches of this many; while a look leaves lines waiting, such a
// batch is painted only once kLinePace has passed since the last paint, and the next batch painted
// shows it.
constexpr size_t kMostLinesGathered = 1000;

struct LogBatch {
    std::vector<CString> lines;
    PanePaint paint = PanePaint::Now;
};

// When the job's lines go to the pane, and when they are painted there.
class LogLineSchedule {
public:
    using Clock = std::chrono::steady_clock;
    explicit LogLineSchedule(Clock::duration pace = kLinePace) : m_pace(pace) {}
    // A look at the job's lines: those taken now, oldest first (none: none came since the last
    // look), and whether it left lines waiting, stopped at its limits. The batch that goes to the
    // pane now: every line gathered once they are due (or `due`), else none; painted as a flood's.
    LogBatch Look(Clock::time_point now, const std::vector<CString>& lines, bool linesLeft, bool due = false);
    // Every line gathered, painted now: before anything else goes to the pane.
    LogBatch TakeAll(Clock::time_point now);
    bool Gathering() const { return !m_gathered.empty(); }

private:
    LogBatch Batch(Clock::time_point now, PanePaint paint);

    Clock::duration m_pace;
    std::vector<CString> m_gathered;
    std::optional<Clock::time_point> m_lastBatch;
    std::optional<Clock::time_point> m_lastPaint;
    bool m_behind = false;  // the last look left lines waiting
};
