#pragma once

#include "CString.h"

#include <functional>

// Receives one line of a pack job's report: no CR or LF in it, possibly empty.
// May be empty itself; callers test it before every call.
using LineSink = std::function<void(const CString& line)>;
