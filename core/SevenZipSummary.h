#pragma once
// 7-Zip's closing list of the files that it could not read. A pack with such files ends with
// "WARNINGS for files:", an empty line, one line "<path> : <message>" for each file, the path as
// it is below 7-Zip's working directory (the game directory), then "----------------".

#include "CString.h"
#include "FileHolders.h"

#include <cstddef>
#include <vector>

struct UnreadableFile {
    CString path;     // as 7-Zip prints it
    CString message;  // Windows' text for the error, as 7-Zip prints it
};

// Takes every line of the archiver's output as it comes. Keeps the first kNamedFiles files of the
// list and counts the rest, however long the list.
class SevenZipSummary {
public:
    static constexpr size_t kNamedFiles = 20;

    void Take(const CString& line);
    // Those of the last list that 7-Zip finished; none before.
    const std::vector<UnreadableFile>& NamedFiles() const { return m_named; }
    size_t FileCount() const { return m_count; }

private:
    void AddEntry(const CString& entry);

    bool m_inList = false;
    std::vector<UnreadableFile> m_listing;
    size_t m_listingCount = 0;
    // The pieces so far of an entry that the reader cut.
    CString m_pieces;
    std::vector<UnreadableFile> m_named;
    size_t m_count = 0;
};

// For a job whose 7-Zip ended with a code other than 0: "[错误] 7-Zip 无法读取 N 个游戏文件，压缩包缺少这些
// 文件:", one line for each named file with its full path, 7-Zip's message and the programs that
// hold it, and "[错误]   …另外 M 个" for the rest. Nothing when 7-Zip listed no file.
std::vector<CString> UnreadableFileLines(const SevenZipSummary& summary, const CString& gameDir,
                                         const RestartManager& manager = ToolRestartManager());
