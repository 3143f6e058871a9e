/*
 * Tests how the archiver's raw output bytes become lines, first by feeding ArchiverOutputLines by
 * hand and then by running ReadArchiverOutput on real pipes. By hand, each round asks for the read
 * size, fills the buffer and calls Take with a flag that says whether more is waiting; Finish
 * comes last. That flag decides whether an unfinished tail is held back or delivered at once. The
 * expected Chinese text holds only where the OEM code page is 936.
 */
#include "ArchiverOutput.h"

#include "TestSupport.h"
#include "UniqueHandle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using testing_support::Lines;
using testing_support::Utf8;

namespace {

// The tests use this both as the longest piece of a line and as the size of a full read; the
// expected values below rely on it being 4 095.
constexpr size_t kRead = ArchiverOutputLines::kLongestPiece;

// Text in the OEM code page (936 here), as 7-Zip writes it, and back.
std::string Oem(const wchar_t* text)
{
    // A length of -1 makes both calls count and write the terminating zero, which pop_back then
    // removes.
    const int length = WideCharToMultiByte(CP_OEMCP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_OEMCP, 0, text, -1, bytes.data(), length, nullptr, nullptr);
    bytes.pop_back();
    return bytes;
}

std::string FromOem(const std::string& bytes)
{
    // One wide character per byte is enough room, since a two-byte character becomes one; the
    // result is then cut to the length converted. A half character goes through the same
    // conversion as in the code under test, so the expected text need not be spelled out.
    std::wstring text(bytes.size(), L'\0');
    text.resize(static_cast<size_t>(
        MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), static_cast<int>(text.size()))));
    return Utf8(text.c_str());
}

std::string Repeat(const std::string& text, size_t count)
{
    std::string repeated;
    for (size_t i = 0; i < count; ++i)
        repeated += text;
    return repeated;
}

const std::string kNi = "\xC4\xE3";  // 你 in code page 936

// One read: its bytes, whether the pipe held more right after it, and the lines it gives at once.
struct Read {
    std::string bytes;
    bool moreWaiting;
    Lines delivered;
};

// The lines that each read gives, and last those that the end of the output gives.
std::vector<Lines> LinesPerRead(const std::vector<Read>& reads)
{
    // The sink writes into the last entry, and a new entry is opened after each Take. So n reads
    // give n + 1 entries, the last holding only what Finish delivers.
    std::vector<Lines> lines(1);
    const LineSink sink = [&](const CString& line) { lines.back().push_back(Utf8(line)); };
    ArchiverOutputLines output(sink);
    for (const Read& read : reads) {
        // The size is asked for anew before each read because it depends on how much is held back.
        // Taking the smaller value keeps an oversized case from being copied in full, and the
        // check below reports it.
        const size_t length = std::min<size_t>(read.bytes.size(), output.ReadSize());
        EXPECT_EQ(length, read.bytes.size()) << "a read of more than the reader asks for";
        std::copy_n(read.bytes.begin(), length, output.ReadBuffer());
        output.Take(length, read.moreWaiting);
        lines.emplace_back();
    }
    output.Finish();
    return lines;
}

// The archiver's side of a pipe, in a thread of its own: writes the bytes, then waits until the
// reader has delivered that line, then writes the rest and closes the pipe.
class Writer {
public:
    // The thread starts only once the pipe exists, and it captures copies of the texts because the
    // caller's strings may be gone before it writes them.
    Writer(const std::string& first, const std::string& awaitedLine, const std::string& rest)
        : m_awaitedLine(awaitedLine)
    {
        EXPECT_TRUE(CreatePipe(m_readEnd.Put(), m_writeEnd.Put(), nullptr, 65536));
        m_thread = std::thread([this, first, rest] {
            Write(first);
            // The time limit turns a line that is wrongly held back into a failed check instead of
            // a deadlock: the reader would be waiting for more bytes and this thread for the line.
            m_awaitedLineCameAtOnce = m_delivered.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
            Write(rest);
            // Without this the reader would never see the end of the pipe, and ReadAll would not
            // return.
            m_writeEnd.Reset();
        });
    }
    ~Writer()
    {
        // ReadAll has normally joined already. This covers a Writer whose ReadAll was not reached,
        // as destroying a joinable std::thread terminates the program.
        if (m_thread.joinable())
            m_thread.join();
    }

    // Reads the pipe to its end with the tool's reader.
    Lines ReadAll()
    {
        Lines lines;
        ReadArchiverOutput(m_readEnd.Get(), [&](const CString& line) {
            lines.push_back(Utf8(line));
            // A promise may be set only once and throws on a second try, so the flag lets only the
            // first matching line through.
            if (lines.back() == m_awaitedLine && !std::exchange(m_awaitedLineDelivered, true))
                m_delivered.set_value();
        });
        // The join makes the thread's last write to m_awaitedLineCameAtOnce visible here, which is
        // why a plain bool is enough.
        m_thread.join();
        return lines;
    }
    // Meaningful only after ReadAll has returned; before that the thread may still be writing the
    // value.
    bool AwaitedLineCameAtOnce() const { return m_awaitedLineCameAtOnce; }

private:
    void Write(const std::string& bytes)
    {
        DWORD written = 0;
        EXPECT_TRUE(WriteFile(m_writeEnd.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
        EXPECT_EQ(written, bytes.size());
    }

    std::string m_awaitedLine;
    UniqueHandle m_readEnd;
    UniqueHandle m_writeEnd;
    std::promise<void> m_delivered;
    bool m_awaitedLineDelivered = false;
    bool m_awaitedLineCameAtOnce = false;
    // Declared last, so that it is destroyed before the handles and the promise that the thread
    // uses.
    std::thread m_thread;
};

} // namespace

TEST(ArchiverOutputLinesTest, CutsReadsIntoLines)
{
    struct Case {
        const char* name;
        std::vector<Read> reads;
        // What Finish gives after the last read, empty when nothing was held back.
        Lines atEnd;
    };
    const std::string x4095(4095, 'x');
    // 2 500 characters of two bytes, 5 000 bytes in all. As 4 095 is odd, a cut at exactly that
    // length would split a character: the first piece is 2 047 characters (4 094 bytes) and 453
    // remain. With an "x" in front, 1 + 4 094 bytes fill the piece exactly.
    const std::string twoByteLine = Repeat(kNi, 2500);
    // In the case of 3 000 + 3 000 bytes the first read is held, so the cut falls 4 095 bytes from
    // the line's start, 1 095 bytes into the second read, and leaves 1 905.
    const Case cases[] = {
        {"empty lines reach the sink", {{"a\n\nb", false, {"a", "", "b"}}}, {}},
        {"a final LF adds no empty line", {{"a\n", false, {"a"}}}, {}},
        {"a lone LF is one empty line", {{"\n", false, {""}}}, {}},
        {"a lone CR ends a line", {{"a\rb", false, {"a", "b"}}}, {}},
        {"CR CR LF is a line and an empty line", {{"a\r\r\nb", false, {"a", "", "b"}}}, {}},
        {"CR LF pairs count once", {{"one\r\ntwo\r\n", false, {"one", "two"}}}, {}},
        {"control characters pass unchanged", {{"  5%\b\b\b\b 12%\n", false, {"  5%\b\b\b\b 12%"}}}, {}},
        {"the OEM code page, 936 here, is converted", {{"\xC4\xE3\xBA\xC3 \xD3\xCE\xCF\xB7\r\n", false, {"你好 游戏"}}}, {}},
        {"a zero byte ends the read's text, more waiting or not",
         {{std::string("kept\nlost\0gone\n", 15), true, {"kept", "lost"}}, {"next\n", false, {"next"}}},
         {}},
        {"nothing at all", {}, {}},

        {"a line across two reads with the rest waiting arrives whole, the lines before it at once",
         {{Oem(L"one\r\n+ 区"), true, {"one"}}, {Oem(L"域_030\\关卡数据_03015.dat\r\n"), false, {"+ 区域_030\\关卡数据_03015.dat"}}},
         {}},
        {"a line across two reads with nothing waiting arrives in two parts, the first at once",
         {{"Compress", false, {"Compress"}}, {"ing  file.dat\r\n", false, {"ing  file.dat"}}},
         {}},
        {"a character across two reads with the rest waiting converts whole",
         {{"a" + kNi.substr(0, 1), true, {}}, {kNi.substr(1) + " z\n", false, {"a你 z"}}},
         {}},
        {"a character across two reads with nothing waiting converts half by half",
         {{"a" + kNi.substr(0, 1), false, {FromOem("a" + kNi.substr(0, 1))}}, {kNi.substr(1) + " z\n", false, {FromOem(kNi.substr(1) + " z")}}},
         {}},
        {"a CR ending a read with the LF waiting is one line break", {{"a\r", true, {}}, {"\nb\r\n", false, {"a", "b"}}}, {}},
        {"a CR ending a read with more waiting still ends its line alone", {{"a\r", true, {}}, {"b\r\n", false, {"a", "b"}}}, {}},
        {"a CR LF across two reads with nothing waiting gives an extra empty line", {{"a\r", false, {"a"}}, {"\nb", false, {"", "b"}}}, {}},
        {"what is held back when the output ends is delivered", {{"one\ntw", true, {"one"}}}, {"tw"}},

        {"a 5 000-byte line comes in pieces of 4 095 bytes", {{x4095, true, {}}, {std::string(905, 'x') + "\n", false, {x4095, std::string(905, 'x')}}}, {}},
        {"a 5 000-byte line with nothing waiting comes in pieces where the reads end", {{x4095, false, {x4095}}, {std::string(905, 'x') + "\n", false, {std::string(905, 'x')}}}, {}},
        {"a long line is cut from its start, not where a read ended",
         {{std::string(3000, 'y'), true, {}}, {std::string(3000, 'y') + "\n", false, {std::string(4095, 'y'), std::string(1905, 'y')}}},
         {}},
        {"a long line of two-byte characters is cut between characters",
         {{twoByteLine.substr(0, kRead), true, {}}, {twoByteLine.substr(kRead) + "\r\n", false, {Repeat("你", 2047), Repeat("你", 453)}}},
         {}},
        {"where a character begins is judged from the line's start: its second byte may look like a first",
         {{("x" + twoByteLine).substr(0, kRead), true, {}},
          {("x" + twoByteLine).substr(kRead) + "\r\n", false, {"x" + Repeat("你", 2047), Repeat("你", 453)}}},
         {}},
    };
    for (const Case& c : cases) {
        // Built in the shape that LinesPerRead returns: one entry per read, then the end. A case
        // without reads therefore expects a single empty entry.
        std::vector<Lines> expected;
        for (const Read& read : c.reads)
            expected.push_back(read.delivered);
        expected.push_back(c.atEnd);
        EXPECT_EQ(LinesPerRead(c.reads), expected) << c.name;
    }
}

TEST(ArchiverOutputLinesTest, AHeldLineAndTheNextReadFitIn8190Bytes)
{
    // A full piece, even with a CR after it, is still held while more is waiting. With 4 096 bytes
    // held the two bounds meet: the next read must be exactly 4 094 bytes.
    for (const std::string& held : {std::string(100, 'y'), std::string(4095, 'y'), std::string(4095, 'y') + "\r"}) {
        Lines lines;
        const LineSink sink = [&](const CString& line) { lines.push_back(Utf8(line)); };
        ArchiverOutputLines output(sink);
        std::copy(held.begin(), held.end(), output.ReadBuffer());
        output.Take(held.size(), true);
        EXPECT_TRUE(lines.empty()) << held.size() << " bytes are held back";
        EXPECT_LE(held.size() + output.ReadSize(), 8190u) << held.size() << " bytes held";
        EXPECT_GE(output.ReadSize(), 4094u) << held.size() << " bytes held";
    }
}

TEST(ReadArchiverOutputTest, HoldsBackTheEndOfAReadOnlyWhileMoreIsWaiting)
{
    // Everything up to "Compress" is written at once, so every read but the last takes 4 095
    // bytes and leaves more waiting. A line of dots before each case puts a read's end in it.
    std::string first;
    Lines expected;
    // Appends a line of dots and then the given line, so that a read ends "before" bytes into the
    // given line. For the first call: 4 095 - 4 - 0 - 2 = 4 089 dots, then CR LF and the 4 bytes
    // of "+ 区" make 4 095.
    const auto readEndsAfter = [&](size_t before, const std::string& line, Lines lines) {
        size_t readEnd = kRead;
        // The 3 leaves room for CR LF and at least one dot. Stopping at the first read end that
        // fits also keeps the dots to 4 095 at most, so they arrive as one line.
        while (readEnd < first.size() + 3 + before)
            readEnd += kRead;
        const std::string dots(readEnd - before - first.size() - 2, '.');
        first += dots + "\r\n" + line;
        expected.push_back(dots);
        expected.insert(expected.end(), lines.begin(), lines.end());
    };
    // The four read ends fall between two characters, inside a character, between CR and LF, and
    // inside the first character of a line longer than a piece.
    readEndsAfter(4, Oem(L"+ 区域_030\\关卡数据_03015.dat\r\n"), {"+ 区域_030\\关卡数据_03015.dat"});
    readEndsAfter(2, "a" + kNi + " z\r\n", {"a你 z"});
    readEndsAfter(3, "cr\r\nlf\r\n", {"cr", "lf"});
    readEndsAfter(1, Repeat(kNi, 2500) + "\r\n", {Repeat("你", 2047), Repeat("你", 453)});
    // Then the archiver falls silent with the pipe empty: its unfinished line must show now.
    first += "Compress";
    expected.insert(expected.end(), {"Compress", "ing  file.dat"});

    // The first part is about 21 000 bytes, well within the pipe's 65 536, so it can be written
    // without waiting for the reader.
    Writer writer(first, "Compress", "ing  file.dat\r\n");
    EXPECT_EQ(writer.ReadAll(), expected);
    EXPECT_TRUE(writer.AwaitedLineCameAtOnce()) << "the unfinished line was held back while nothing was waiting";
}

TEST(ReadArchiverOutputTest, AnEmptySinkStillDrainsThePipe)
{
    UniqueHandle readEnd;
    UniqueHandle writeEnd;
    ASSERT_TRUE(CreatePipe(readEnd.Put(), writeEnd.Put(), nullptr, 65536));
    // 8 011 bytes fit in the pipe's buffer, so this one thread can write everything before it
    // starts reading.
    const std::string output = Repeat("a line\r\n", 1000) + "and the end";
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(writeEnd.Get(), output.data(), static_cast<DWORD>(output.size()), &written, nullptr));
    writeEnd.Reset();
    ReadArchiverOutput(readEnd.Get(), LineSink());
    DWORD waiting = 0;
    // Peeking fails once the pipe is empty and its writer closed, so a failure counts as drained;
    // only bytes still waiting fail the test.
    EXPECT_FALSE(PeekNamedPipe(readEnd.Get(), nullptr, 0, nullptr, &waiting, nullptr) && waiting > 0) << waiting << " bytes left";
}

TEST(ReadArchiverOutputTest, OnlyAFailedReadEndsTheOutput)
{
    // On Windows a read of the archiver's anonymous pipe succeeds with 0 bytes when the archiver
    // wrote 0 bytes; Wine's anonymous pipes never return such a read. A message-mode named pipe
    // returns one for a message of 0 bytes, under Wine too, so it stands in for the archiver's pipe.
    CString name;
    // The process id keeps test runs at the same time from meeting on one pipe name.
    name.Format(L"\\\\.\\pipe\\qubrix-empty-write-%lu", GetCurrentProcessId());
    const UniqueFileHandle readEnd(CreateNamedPipeW(name, PIPE_ACCESS_INBOUND, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                                    1, 4096, 4096, 0, nullptr));
    ASSERT_TRUE(readEnd);
    UniqueFileHandle writeEnd(CreateFileW(name, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(writeEnd);
    // In message mode each write stays a message of its own, so the empty one reaches the reader
    // as a read of 0 bytes. All three fit in the buffer, so no reader is needed yet.
    for (const std::string message : {"before\n", "", "after\n"}) {
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(writeEnd.Get(), message.data(), static_cast<DWORD>(message.size()), &written, nullptr));
    }
    // Messages already written stay readable after the close; only then does a read fail, which
    // ends the output.
    writeEnd.Reset();

    Lines lines;
    ReadArchiverOutput(readEnd.Get(), [&](const CString& line) { lines.push_back(Utf8(line)); });
    // A reader that took 0 bytes for the end would give only "before", and one that took them for
    // a line would add an empty one.
    EXPECT_EQ(lines, (Lines{"before", "after"}));
}
