#pragma once

#include "LineSink.h"

#include <cstdint>

// Wraps text in double quotes; nothing inside is escaped.
CString QuoteArg(const CString& text);

// The archiver's command line: fixed maximum-compression 7z switches, everything in the
// working directory ("*") packed into outputPath.
CString BuildArchiverCommandLine(const CString& archiverPath, const CString& outputPath);

// Runs one pack job on the calling thread and blocks until it is over. Every step is reported
// to the sink as one line. exitCode is -1 until the archiver has run, then its exit code.
// True only when the archiver exited with 0 and a whole 7z archive stands under the name. No other
// job, of this copy of the tool or another, may work on the same archive meanwhile: such a job is
// refused before it touches anything. What the archiver starts runs in
// its process group and ends with it; a tool that closes meanwhile ends it early (EndRunningArchiver).
bool RunPackJob(const CString& sourceDir, const CString& outputPath, const LineSink& sink, int32_t& exitCode);
