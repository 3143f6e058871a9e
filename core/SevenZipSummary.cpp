#include "SevenZipSummary.h"

#include "ArchiverOutput.h"

#include <string>

namespace {

const wchar_t kListBegins[] = L"WARNINGS for files:";
const wchar_t kListEnds[] = L"----------------";
// No file name holds a colon, so the first one with spaces around it ends the path.
const wchar_t kSeparator[] = L" : ";
// Longer than any path with its message: pieces beyond it are not joined.
constexpr int kLongestEntry = 40000;

// 7-Zip names a file below its working directory, the game directory.
CString FullPathInGame(const CString& gameDir, const CString& path)
{
    const bool absolute = path.Find(L"\\\\") == 0 || (path.GetLength() >= 2 && path[1] == L':');
    if (absolute)
        return path;
    const bool endsWithBackslash = !gameDir.IsEmpty() && gameDir[gameDir.GetLength() - 1] == L'\\';
    return gameDir + (endsWithBackslash ? L"" : L"\\") + path;
}

CString Number(size_t count)
{
    return std::to_wstring(count).c_str();
}

} // namespace

void SevenZipSummary::Take(const CString& line)
{
    // 7-Zip's list comes last: a later one takes the place of whatever began before it.
    if (line == kListBegins) {
        m_inList = true;
        m_listing.clear();
        m_listingCount = 0;
        m_pieces.Empty();
        return;
    }
    if (!m_inList)
        return;
    if (line == kListEnds) {
        if (!m_pieces.IsEmpty())
            AddEntry(m_pieces);
        m_inList = false;
        m_named = std::move(m_listing);
        m_listing.clear();
        m_count = m_listingCount;
        return;
    }
    const CString entry = m_pieces + line;
    m_pieces.Empty();
    // A line longer than a read comes in pieces: the entry is whole once a shorter one follows.
    if (MayBeLinePiece(line)) {
        if (entry.GetLength() <= kLongestEntry)
            m_pieces = entry;
        return;
    }
    AddEntry(entry);
}

void SevenZipSummary::AddEntry(const CString& entry)
{
    const int separator = entry.Find(kSeparator);
    if (separator <= 0)
        return;
    ++m_listingCount;
    if (m_listing.size() < kNamedFiles)
        m_listing.push_back({entry.Left(separator), entry.Mid(separator + static_cast<int>(wcslen(kSeparator)))});
}

std::vector<CString> UnreadableFileLines(const SevenZipSummary& summary, const CString& gameDir,
                                         const RestartManager& manager)
{
    std::vector<CString> lines;
    if (summary.FileCount() == 0)
        return lines;
    lines.push_back(L"[错误] 7-Zip 无法读取 " + Number(summary.FileCount()) + L" 个游戏文件，压缩包缺少这些文件:");
    std::vector<CString> paths;
    for (const UnreadableFile& file : summary.NamedFiles())
        paths.push_back(FullPathInGame(gameDir, file.path));
    const std::vector<CString> holders = DescribeHolders(paths, manager);
    for (size_t i = 0; i < paths.size(); ++i) {
        CString line = L"[错误]   " + paths[i] + L" (" + summary.NamedFiles()[i].message + L")";
        if (!holders[i].IsEmpty())
            line += L" 正在使用它的程序: " + holders[i];
        lines.push_back(line);
    }
    if (summary.FileCount() > paths.size())
        lines.push_back(L"[错误]   …另外 " + Number(summary.FileCount() - paths.size()) + L" 个");
    return lines;
}
