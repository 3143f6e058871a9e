#pragma once

#include "LineSink.h"

#include <windows.h>

#include <cstddef>
#include <string_view>

// Reads the archiver's output pipe until a read fails, which it does once every writer has
// closed the pipe, and hands every line to the sink. Does not close readEnd.
void ReadArchiverOutput(HANDLE readEnd, const LineSink& sink);

// Cuts the archiver's output, read by read, into lines converted from the OEM code page: CR LF,
// a lone CR and an LF each end a line; a final line break adds no empty line. The unfinished
// line at the end of a read is held back while more output is already waiting, and delivered at
// once when nothing is. A line longer than kLongestPiece bytes comes in pieces of at most that.
class ArchiverOutputLines {
public:
    static constexpr size_t kLongestPiece = 4095;

    explicit ArchiverOutputLines(const LineSink& sink) : m_sink(sink) {}
    ArchiverOutputLines(const ArchiverOutputLines&) = delete;
    ArchiverOutputLines& operator=(const ArchiverOutputLines&) = delete;

    // Where the next read puts its bytes, and how many it may put there.
    char* ReadBuffer() { return m_bytes + m_held; }
    DWORD ReadSize() const;
    // Takes the bytes that a read put into ReadBuffer(); moreWaiting: the pipe holds more already.
    void Take(size_t length, bool moreWaiting);
    // The output has ended: delivers what is held back.
    void Finish();

private:
    std::string_view DeliverLines(std::string_view bytes, bool moreWaiting) const;
    void Deliver(std::string_view line) const;

    const LineSink& m_sink;
    // A held line (at most kLongestPiece bytes and a CR) and one read.
    char m_bytes[2 * kLongestPiece];
    size_t m_held = 0;
};

// Whether a delivered line may be a piece of a longer one: a piece fills kLongestPiece bytes, or
// all but the one that a two-byte character could not take. So does a whole line of that length.
bool MayBeLinePiece(const CString& line);
