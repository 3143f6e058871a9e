#include "ArchiverProgress.h"

namespace {

constexpr int kFieldWidth = 3;

bool IsAsciiDigit(wchar_t c)
{
    return c >= L'0' && c <= L'9';
}

} // namespace

std::optional<int> ParseProgressPercent(const CString& line)
{
    // 7-Zip redraws the line in place with CR, so the line reader hands over each redraw alone;
    // a fixed-width field keeps a file name or a cut-off fragment from passing for a percentage.
    if (line.GetLength() < kFieldWidth + 1 || line[kFieldWidth] != L'%')
        return std::nullopt;
    if (line.GetLength() > kFieldWidth + 1 && line[kFieldWidth + 1] != L' ')
        return std::nullopt;
    int position = 0;
    while (position < kFieldWidth - 1 && line[position] == L' ')
        ++position;
    int percent = 0;
    for (; position < kFieldWidth; ++position) {
        if (!IsAsciiDigit(line[position]))
            return std::nullopt;
        percent = percent * 10 + (line[position] - L'0');
    }
    if (percent > 100)
        return std::nullopt;
    return percent;
}
