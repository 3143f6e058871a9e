#include "ArchiverOutput.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kLongestPiece = ArchiverOutputLines::kLongestPiece;

// 7-Zip writes to a pipe in the OEM code page, as to a console. On a Chinese system that is
// the ANSI code page as well (936); on a Western one it is not (850 against 1252). Its two-byte
// characters are told by the same code page.
CString OemToText(std::string_view bytes)
{
    CString text;
    if (bytes.empty())
        return text;
    // A byte never gives more than one UTF-16 unit.
    const int length = static_cast<int>(bytes.size());
    const int converted = MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), length, text.GetBuffer(length), length);
    text.ReleaseBuffer(converted);
    return text;
}

// How much of a line longer than kLongestPiece goes into its next piece: as much as fits without
// parting the two bytes of a character. The walk starts at the line's start, since a trail byte
// may also pass for a lead byte.
size_t PieceLength(std::string_view line)
{
    size_t length = 0;
    for (;;) {
        const size_t next = length + (IsDBCSLeadByteEx(CP_OEMCP, static_cast<BYTE>(line[length])) ? 2 : 1);
        if (next > kLongestPiece)
            return length;
        length = next;
    }
}

// Whether the pipe holds bytes that no read has taken yet.
bool MoreWaiting(HANDLE readEnd)
{
    DWORD available = 0;
    return PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available != 0;
}

} // namespace

DWORD ArchiverOutputLines::ReadSize() const
{
    // Only a held line of kLongestPiece bytes and its CR leave less than a whole read.
    return static_cast<DWORD>(std::min(kLongestPiece, sizeof(m_bytes) - m_held));
}

void ArchiverOutputLines::Take(size_t length, bool moreWaiting)
{
    size_t end = m_held + length;
    // A zero byte ends the read's text: what follows it in this read is dropped, so what comes
    // before it has nothing to wait for.
    if (const void* zero = std::memchr(m_bytes + m_held, '\0', length)) {
        end = static_cast<size_t>(static_cast<const char*>(zero) - m_bytes);
        moreWaiting = false;
    }
    const std::string_view unfinished = DeliverLines(std::string_view(m_bytes, end), moreWaiting);
    std::copy(unfinished.begin(), unfinished.end(), m_bytes);
    m_held = unfinished.size();
}

void ArchiverOutputLines::Finish()
{
    DeliverLines(std::string_view(m_bytes, m_held), false);
    m_held = 0;
}

// Delivers the lines in the bytes and returns the unfinished line at their end, which waits for
// the next read while more is waiting; otherwise it is delivered too and nothing is returned.
// CR and LF are never part of a two-byte character, so the bytes can be cut before conversion.
std::string_view ArchiverOutputLines::DeliverLines(std::string_view bytes, bool moreWaiting) const
{
    while (!bytes.empty()) {
        const size_t lineBreak = bytes.find_first_of("\r\n");
        if (std::min(lineBreak, bytes.size()) > kLongestPiece) {
            const size_t piece = PieceLength(bytes);
            Deliver(bytes.substr(0, piece));
            bytes.remove_prefix(piece);
            continue;
        }
        // A CR at the very end may be the first half of a CR LF pair.
        const bool unfinished = lineBreak == std::string_view::npos || (lineBreak + 1 == bytes.size() && bytes[lineBreak] == '\r');
        if (unfinished && moreWaiting)
            return bytes;
        if (lineBreak == std::string_view::npos) {
            Deliver(bytes);
            return {};
        }
        Deliver(bytes.substr(0, lineBreak));
        bytes.remove_prefix(lineBreak + (bytes.compare(lineBreak, 2, "\r\n") == 0 ? 2 : 1));
    }
    return bytes;
}

void ArchiverOutputLines::Deliver(std::string_view line) const
{
    if (m_sink)
        m_sink(OemToText(line));
}

bool MayBeLinePiece(const CString& line)
{
    // A character takes at most two bytes.
    if (static_cast<size_t>(line.GetLength()) < kLongestPiece / 2)
        return false;
    const size_t bytes = static_cast<size_t>(
        WideCharToMultiByte(CP_OEMCP, 0, line, line.GetLength(), nullptr, 0, nullptr, nullptr));
    return bytes + 1 >= kLongestPiece && bytes <= kLongestPiece;
}

void ReadArchiverOutput(HANDLE readEnd, const LineSink& sink)
{
    ArchiverOutputLines lines(sink);
    DWORD bytesRead = 0;
    while (ReadFile(readEnd, lines.ReadBuffer(), lines.ReadSize(), &bytesRead, nullptr)) {
        // A pipe read succeeds with 0 bytes when the archiver wrote 0 bytes; its output goes on.
        if (bytesRead != 0)
            lines.Take(bytesRead, MoreWaiting(readEnd));
    }
    lines.Finish();
}
