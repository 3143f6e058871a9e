#include "ArchiverOutput.h"

namespace {

constexpr DWORD kReadBufferSize = 4096;

// 7-Zip writes to a pipe in the OEM code page, as to a console. On a Chinese system that is
// the ANSI code page as well (936); on a Western one it is not (850 against 1252).
CString OemChunkToText(const char* chunk)
{
    CString text;
    const int length = MultiByteToWideChar(CP_OEMCP, 0, chunk, -1, nullptr, 0);
    if (length > 0) {
        MultiByteToWideChar(CP_OEMCP, 0, chunk, -1, text.GetBuffer(length), length);
        text.ReleaseBuffer();
    }
    return text;
}

} // namespace

void DeliverChunkLines(CString text, const LineSink& sink)
{
    text.Replace(L"\r\n", L"\n");
    text.Replace(L'\r', L'\n');
    int position = 0;
    while (position < text.GetLength()) {
        const int lineFeed = text.Find(L'\n', position);
        if (lineFeed < 0) {
            if (sink)
                sink(text.Mid(position));
            return;
        }
        if (sink)
            sink(text.Mid(position, lineFeed - position));
        position = lineFeed + 1;
    }
}

void ReadArchiverOutput(HANDLE readEnd, const LineSink& sink)
{
    char buffer[kReadBufferSize];
    for (;;) {
        DWORD bytesRead = 0;
        if (!ReadFile(readEnd, buffer, kReadBufferSize - 1, &bytesRead, nullptr))
            return;
        // A pipe read succeeds with 0 bytes when the archiver wrote 0 bytes; its output goes on.
        if (bytesRead == 0)
            continue;
        buffer[bytesRead] = '\0';
        DeliverChunkLines(OemChunkToText(buffer), sink);
    }
}
