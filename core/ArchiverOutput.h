#pragma once

#include "LineSink.h"

#include <windows.h>

// Reads the archiver's output pipe until a read fails, which it does once every writer has
// closed the pipe, and hands every line to the sink.
// Each read is converted from the OEM code page and split on its own; nothing carries over.
// Does not close readEnd.
void ReadArchiverOutput(HANDLE readEnd, const LineSink& sink);

// Splits the text of one read into lines: CR LF and then lone CR count as LF; a final LF ends
// the last line without adding an empty one.
void DeliverChunkLines(CString text, const LineSink& sink);
