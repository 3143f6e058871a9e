#pragma once
// 7-Zip's output as the tool receives it, for the tests that replay what the pinned 7z.exe (26.03)
// wrote into a pipe under Wine with code page 936, with the tool's own switches.
#include "ArchiverOutput.h"
#include "TestSupport.h"
#include "UniqueHandle.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

namespace captured_output {

// A pack of a 22 MB game of three files, two of them under 数据\.
inline std::string PackOutput()
{
    return testing_support::ResourceBytes(L"SEVENZIP_PACK_OUTPUT");
}
// A pack of C:\游戏\示例游戏 (three files) while another program held 日志\运行日志.log, shared with nobody.
inline std::string OneUnreadableFileOutput()
{
    return testing_support::ResourceBytes(L"SEVENZIP_ONE_UNREADABLE");
}
// A pack of C:\游戏\大型游戏 (27 files) while another program held 25 of them, shared with nobody:
// logs\server-1.log to -9.log, 存档\存档1.sav to 8.sav and 数据\关卡 二\地图 1.bin to 8.bin.
inline std::string TwentyFiveUnreadableFilesOutput()
{
    return testing_support::ResourceBytes(L"SEVENZIP_25_UNREADABLE");
}

// The lines that the dialog receives for the output: read from a pipe by the tool's own reader.
inline std::vector<CString> LinesAsReceived(const std::string& output)
{
    UniqueHandle readEnd;
    UniqueHandle writeEnd;
    EXPECT_TRUE(CreatePipe(readEnd.Put(), writeEnd.Put(), nullptr, static_cast<DWORD>(output.size())));
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(writeEnd.Get(), output.data(), static_cast<DWORD>(output.size()), &written, nullptr));
    writeEnd.Reset();
    std::vector<CString> lines;
    ReadArchiverOutput(readEnd.Get(), [&](const CString& line) { lines.push_back(line); });
    return lines;
}

} // namespace captured_output
