#pragma once

#include "CString.h"

#include <optional>

// The percentage that a progress line of 7-Zip's "-bsp1" output shows, or nothing when the line
// is not one. Such a line begins with the percentage right-aligned in three places and a percent
// sign, followed by nothing or by a space and more ("  5%", " 37% 12", "100% 40 + data\a.bin").
std::optional<int> ParseProgressPercent(const CString& line);
