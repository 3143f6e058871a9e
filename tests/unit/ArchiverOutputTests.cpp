#include "ArchiverOutput.h"

#include "TestSupport.h"
#include "UniqueHandle.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using testing_support::Lines;
using testing_support::Utf8;

namespace {

// Feeds each chunk to the reader as a read of its own: the next chunk is written only once
// the pipe is empty again, i.e. once the reader has taken the previous one.
std::vector<std::string> ReadChunks(const std::vector<std::string>& chunks, bool withSink = true)
{
    UniqueHandle readEnd;
    UniqueHandle writeEnd;
    EXPECT_TRUE(CreatePipe(readEnd.Put(), writeEnd.Put(), nullptr, 0));

    std::thread writer([&] {
        for (const std::string& chunk : chunks) {
            DWORD written = 0;
            WriteFile(writeEnd.Get(), chunk.data(), static_cast<DWORD>(chunk.size()), &written, nullptr);
            DWORD waiting = 1;
            while (PeekNamedPipe(readEnd.Get(), nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0)
                Sleep(1);
        }
        writeEnd.Reset();
    });

    std::vector<std::string> lines;
    const LineSink sink = [&](const CString& line) { lines.push_back(Utf8(line)); };
    ReadArchiverOutput(readEnd.Get(), withSink ? sink : LineSink());
    writer.join();
    return lines;
}

} // namespace

TEST(ReadArchiverOutputTest, SplitsEachReadIntoLines)
{
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        Lines lines;
    };
    const Case cases[] = {
        {"empty lines reach the sink", {"a\n\nb"}, {"a", "", "b"}},
        {"a final LF adds no empty line", {"a\n"}, {"a"}},
        {"a lone LF is one empty line", {"\n"}, {""}},
        {"a lone CR ends a line", {"a\rb"}, {"a", "b"}},
        {"CR CR LF is a line and an empty line", {"a\r\r\nb"}, {"a", "", "b"}},
        {"CR LF pairs count once", {"one\r\ntwo\r\n"}, {"one", "two"}},
        {"a CR LF split between reads gives an extra empty line", {"a\r", "\nb"}, {"a", "", "b"}},
        {"a line split between reads arrives in two parts", {"Compress", "ing  file.dat\r\n"}, {"Compress", "ing  file.dat"}},
        {"a zero byte ends the read's text", {std::string("kept\nlost\0gone\n", 15), "next\n"}, {"kept", "lost", "next"}},
        {"control characters pass unchanged", {"  5%\b\b\b\b 12%\n"}, {"  5%\b\b\b\b 12%"}},
        {"the OEM code page, 936 here, is converted", {"\xC4\xE3\xBA\xC3 \xD3\xCE\xCF\xB7\r\n"}, {"你好 游戏"}},
        {"nothing at all", {}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadChunks(c.chunks), c.lines) << c.name;
}

TEST(ReadArchiverOutputTest, LongLinesAreCutAtEveryRead)
{
    const std::string longLine(5000, 'x');
    const Lines lines = ReadChunks({longLine + "\n"});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(4095, 'x'));
    EXPECT_EQ(lines[1], std::string(905, 'x'));
}

TEST(ReadArchiverOutputTest, SplitMultibyteCharactersAreNotReassembled)
{
    // 你 is C4 E3 in code page 936: each half is converted on its own.
    const Lines lines = ReadChunks({"a\xC4", "\xE3 z\n"});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, 1), "a");
    EXPECT_NE(lines[0], "a\xE4\xBD\xA0") << "no whole character from half a sequence";
    EXPECT_NE(lines[1].find('z'), std::string::npos);
}

TEST(ReadArchiverOutputTest, AnEmptySinkStillDrainsThePipe)
{
    EXPECT_TRUE(ReadChunks({"a\n", "b\n"}, false).empty());
}

TEST(ReadArchiverOutputTest, OnlyAFailedReadEndsTheOutput)
{
    // On Windows a read of the archiver's anonymous pipe succeeds with 0 bytes when the archiver
    // wrote 0 bytes; Wine's anonymous pipes never return such a read. A message-mode named pipe
    // returns one for a message of 0 bytes, under Wine too, so it stands in for the archiver's pipe.
    CString name;
    name.Format(L"\\\\.\\pipe\\qubrix-empty-write-%lu", GetCurrentProcessId());
    const UniqueFileHandle readEnd(CreateNamedPipeW(name, PIPE_ACCESS_INBOUND, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                                    1, 4096, 4096, 0, nullptr));
    ASSERT_TRUE(readEnd);
    UniqueFileHandle writeEnd(CreateFileW(name, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(writeEnd);
    for (const std::string message : {"before\n", "", "after\n"}) {
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(writeEnd.Get(), message.data(), static_cast<DWORD>(message.size()), &written, nullptr));
    }
    writeEnd.Reset();

    Lines lines;
    ReadArchiverOutput(readEnd.Get(), [&](const CString& line) { lines.push_back(Utf8(line)); });
    EXPECT_EQ(lines, (Lines{"before", "after"}));
}
