/*
 * Saves and reads settings through the real file in the tool directory, then checks what
 * ReadSetting returns and, where encoding matters, the raw bytes on disk. Whether a file exists
 * before SaveSettings decides the encoding: a new one becomes UTF-16, an existing ANSI one stays
 * ANSI. The tests share that one path, so they depend on the fixture's removal and cannot run in
 * parallel on the same directory.
 */
#include "Settings.h"

#include "Locations.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

using namespace testing_support;

namespace {

const char kUtf16ByteOrderMark[] = "\xFF\xFE";

// Every test starts and ends without a settings file in the staged tool directory.
class SettingsTest : public testing::Test {
protected:
    void SetUp() override { RemoveTree(GetSettingsPath()); }
    void TearDown() override { RemoveTree(GetSettingsPath()); }
};

// The settings file's text when it starts with the UTF-16 LE byte-order mark; "not UTF-16" otherwise.
CString Utf16FileText(const std::string& bytes)
{
    // compare clamps to the bytes present, so an empty or one-byte file fails here and the
    // subtraction below cannot go negative.
    if (bytes.compare(0, 2, kUtf16ByteOrderMark) != 0 || bytes.size() % 2 != 0)
        return L"not UTF-16";
    // Half the byte count, less one unit for the mark: 14 bytes give 14 / 2 - 1 = 6 characters,
    // and a file holding just the mark gives an empty string.
    return CString(reinterpret_cast<const wchar_t*>(bytes.data() + 2), static_cast<int>(bytes.size() / 2 - 1));
}

} // namespace

TEST_F(SettingsTest, SettingsFileLiesInTheToolDirectory)
{
    EXPECT_EQ(Utf8(GetSettingsPath()), Utf8(StagedToolDirectory() + L"\\qubrix.ini"));
}

TEST_F(SettingsTest, MissingFileReadsEmptyAndReadingCreatesNothing)
{
    EXPECT_EQ(Utf8(ReadSetting(L"appid")), "");
    EXPECT_EQ(Utf8(ReadSetting(L"path")), "");
    // Checked after both reads, since either could have created the file.
    EXPECT_FALSE(Exists(GetSettingsPath()));
}

TEST_F(SettingsTest, NewFileIsUtf16WithAppIdThenPathAndKeepsEveryCharacter)
{
    struct Case {
        CString appId;
        CString path;
    };
    const Case cases[] = {
        {L"480", L"D:\\ゲーム 日本語\\🎮 게임"},
        {L"", L"C:\\Games\\游戏 目录"},
        {L"ＡＰＰ１", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Utf8(c.appId + L" / " + c.path));
        SaveSettings(c.appId, c.path);
        // Comparing the whole text also pins the key order, the line ends and the absence of extra
        // lines.
        EXPECT_EQ(Utf8(Utf16FileText(ReadBytes(GetSettingsPath()))),
                  Utf8(L"[main]\r\nappid=" + c.appId + L"\r\npath=" + c.path + L"\r\n"));
        EXPECT_EQ(Utf8(ReadSetting(L"appid")), Utf8(c.appId));
        EXPECT_EQ(Utf8(ReadSetting(L"path")), Utf8(c.path));

        // A later save updates the same file, which stays UTF-16.
        SaveSettings(c.appId + L"0", c.path + L"🎲");
        EXPECT_EQ(Utf8(Utf16FileText(ReadBytes(GetSettingsPath()))),
                  Utf8(L"[main]\r\nappid=" + c.appId + L"0\r\npath=" + c.path + L"🎲\r\n"));
        // Without this the next case would update the old file instead of creating one.
        RemoveTree(GetSettingsPath());
    }
}

TEST_F(SettingsTest, HandWrittenAnsiFileKeepsItsOtherLinesAndItsEncoding)
{
    // The appid under [other] must survive, so a save that matched the key without its section
    // would fail here.
    const CString before = L"; 手写的设置\r\n"
                           L"[other]\r\n"
                           L"appid=别动\r\n"
                           L"[main]\r\n"
                           L"appid=old\r\n"
                           L"extra=保留\r\n"
                           L"path=C:\\旧目录\r\n"
                           L"[tail]\r\n"
                           L"x=1\r\n";
    WriteBytes(GetSettingsPath(), Ansi(before));
    EXPECT_EQ(Utf8(ReadSetting(L"appid")), "old");
    EXPECT_EQ(Utf8(ReadSetting(L"path")), "C:\\旧目录");
    EXPECT_EQ(Utf8(ReadSetting(L"extra")), "保留");

    SaveSettings(L"570", L"D:\\新游戏 dir");
    const std::string bytes = ReadBytes(GetSettingsPath());
    EXPECT_NE(bytes.compare(0, 2, kUtf16ByteOrderMark), 0) << "an existing file must not be converted";
    CString after = before;
    after.Replace(L"appid=old", L"appid=570");
    after.Replace(L"path=C:\\旧目录", L"path=D:\\新游戏 dir");
    EXPECT_EQ(Utf8(FromAnsi(bytes)), Utf8(after));
    EXPECT_EQ(Utf8(ReadSetting(L"appid")), "570");
    EXPECT_EQ(Utf8(ReadSetting(L"path")), "D:\\新游戏 dir");

    // In an ANSI file a character outside code page 936 cannot be stored; Chinese is.
    SaveSettings(L"570", L"D:\\游戏 🎮");
    // The expected value takes the same round trip through the code page, so the test need not
    // name the replacement character.
    EXPECT_EQ(Utf8(ReadSetting(L"path")), Utf8(FromAnsi(Ansi(L"D:\\游戏 🎮"))));
    EXPECT_NE(Utf8(ReadSetting(L"path")), Utf8(L"D:\\游戏 🎮"));
}

TEST_F(SettingsTest, ValuesReadBackCutTo1039Characters)
{
    // The limit itself, one character above it, and far beyond.
    for (const int length : {1039, 1040, 3000}) {
        SCOPED_TRACE(length);
        CString path = L"C:\\";
        // Counting starts at 3, after the drive prefix; alternating characters reveal a cut or
        // shift by one.
        for (int i = path.GetLength(); i < length; ++i)
            path += static_cast<wchar_t>(i % 2 ? L'目' : L'a');
        SaveSettings(L"480", path);
        EXPECT_EQ(ReadSetting(L"path").GetLength(), 1039);
        EXPECT_EQ(Utf8(ReadSetting(L"path")), Utf8(path.Left(1039)));
    }
}
