/*
 * Checks how the tool finds its own directory and the archiver, how it names its output, and how
 * its path helpers treat long, relative and network paths. Some tests compare strings only, while
 * others create files in the tool directory or in a temporary one. The expected tool directory
 * comes from an environment variable, so those tests need the staged run that sets it. The tests
 * using the fixture share the real tool directory and rely on its clean-up between them.
 */
#include "Locations.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <shlwapi.h>

#include <cstdlib>

using namespace testing_support;

namespace {

// run-staged tells the test where it put the program, as a Unix path under Wine's Z: drive.
CString ExpectedToolDirectory()
{
    // Without the variable the result is empty, which the fixture's directory test reports as a
    // failed assertion. With it, /tmp/t becomes Z:\tmp\t.
    const wchar_t* unixPath = _wgetenv(L"QUBRIX_TEST_TOOL_DIR_UNIX");
    if (!unixPath)
        return CString();
    CString dir = L"Z:" + CString(unixPath);
    dir.Replace(L'/', L'\\');
    return dir;
}

// Leaves the tool directory as it found it: no archiver, no tools folder.
class LocationsTest : public testing::Test {
protected:
    // Runs even after a failed assertion, so a leftover archiver cannot spoil the next test's
    // check that none is found. The name 7z.exe may stand for a file or a directory here, and
    // RemoveTree is used for both.
    void TearDown() override
    {
        RemoveTree(GetToolDirectory() + L"\\7z.exe");
        RemoveTree(GetToolDirectory() + L"\\tools");
    }
};

} // namespace

TEST(RemoveFileSpecTest, AgreesWithThePlatform)
{
    const wchar_t* paths[] = {
        L"D:\\Tools\\qubrix.exe", L"C:\\qubrix.exe", L"C:\\", L"C:\\dir\\", L"\\\\server\\share\\qubrix.exe",
        L"\\\\server", L"\\qubrix.exe", L"qubrix.exe", L"C:qubrix.exe", L"Z:\\tmp\\tool dir 工具\\qubrix.exe",
    };
    for (const wchar_t* path : paths) {
        // The platform's function edits its argument in place, so each path is copied first. Its
        // result is the expected value, including the edge cases: for "C:\qubrix.exe" it keeps the
        // root's backslash and gives "C:\". The fixed buffer suffices because these paths are all
        // short.
        wchar_t platform[MAX_PATH];
        wcscpy(platform, path);
        PathRemoveFileSpecW(platform);
        EXPECT_EQ(Utf8(RemoveFileSpec(path)), Utf8(platform)) << Utf8(path);
    }
}

TEST(RemoveFileSpecTest, KeepsPathsLongerThanMaxPath)
{
    // 3 + 300 + 1 + 200 gives 504 characters, well past the 260 of MAX_PATH, so a fixed buffer of
    // that size would cut or reject the path.
    const CString deep = L"C:\\" + CString(L'd', 300) + L"\\" + CString(L'e', 200);
    EXPECT_EQ(RemoveFileSpec(deep + L"\\qubrix.exe"), deep);
}

TEST_F(LocationsTest, ToolDirectoryIsWhereTheProgramLies)
{
    const CString expected = ExpectedToolDirectory();
    ASSERT_FALSE(expected.IsEmpty()) << "run through tests/run-staged";
    EXPECT_EQ(Utf8(GetToolDirectory()), Utf8(expected));
    // Callers append a backslash and a name themselves, so a trailing one would be doubled.
    EXPECT_NE(GetToolDirectory().Right(1), CString(L"\\"));
}

TEST_F(LocationsTest, FindArchiverPrefersTheToolDirectoryThenTools)
{
    // The steps build on each other: no candidate, then only the one in tools, then both, then
    // only a directory beside the program.
    const CString dir = GetToolDirectory();
    EXPECT_TRUE(FindArchiver().IsEmpty()) << "neither candidate exists";

    MakeDirectories(dir + L"\\tools");
    WriteBytes(dir + L"\\tools\\7z.exe", "x");
    EXPECT_EQ(Utf8(FindArchiver()), Utf8(dir + L"\\tools\\7z.exe"));

    WriteBytes(dir + L"\\7z.exe", "x");
    EXPECT_EQ(Utf8(FindArchiver()), Utf8(dir + L"\\7z.exe")) << "beside the executable wins";

    // The file must go before a directory can take its name, and without the tools folder there is
    // no second candidate to find.
    RemoveTree(dir + L"\\7z.exe");
    RemoveTree(dir + L"\\tools");
    MakeDirectories(dir + L"\\7z.exe");
    EXPECT_EQ(Utf8(FindArchiver()), Utf8(dir + L"\\7z.exe")) << "existence is the only test";
}

TEST(OutputNames, TrimTheAppIdAndAppendTheSuffix)
{
    struct Case {
        const wchar_t* appId;
        const wchar_t* fileName;
    };
    // Only the ends are trimmed: the ideographic space and the tab between a and b stay. That
    // literal is split after \x85 because the following "a" would otherwise be read as another hex
    // digit. An id of nothing but white space leaves the bare suffix.
    const Case cases[] = {
        {L"480", L"480_001.7z"},
        {L"  480 \t", L"480_001.7z"},
        {L"My Game", L"My Game_001.7z"},
        {L"\r\n\x3000\xA0\x85" L"a\x3000\tb\xA0\x85\r\n", L"a\x3000\tb_001.7z"},
        {L" \t\x3000 ", L"_001.7z"},
        {L"", L"_001.7z"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Utf8(MakeOutputFileName(c.appId)), Utf8(c.fileName)) << Utf8(c.appId);
        EXPECT_EQ(Utf8(MakeOutputPath(c.appId)), Utf8(GetToolDirectory() + L"\\" + c.fileName));
    }
}

TEST(OutputNames, OnlyFileNameCharactersAreSafe)
{
    // The check looks at characters, not at meaning: ".." passes, since the suffix turns it into
    // an ordinary file name.
    for (const wchar_t* safe : {L"480", L"My Game", L"游戏 ２", L"a.b-c_d(e)[f]{g}'h", L"..", L"\x3000x\xA0"})
        EXPECT_TRUE(IsFileNameSafe(safe)) << Utf8(safe);
    // Separators and a colon could lead out of the directory, and a quotation mark would end a
    // quoted command-line argument. Control characters such as a tab are refused too.
    for (const wchar_t* unsafe : {L"a\\b", L"../x", L"C:x", L"a*", L"a?", L"1\" -sdel", L"<a>", L"a|b", L"a\tb", L"\x1F"})
        EXPECT_FALSE(IsFileNameSafe(unsafe)) << Utf8(unsafe);
    // The length is given because a string built from the literal alone would end at the NUL and
    // be just "a".
    EXPECT_FALSE(IsFileNameSafe(CString(L"a\0b", 3))) << "an embedded NUL";
}

TEST(ExecutablePath, GrowsTheBufferUntilThePathFits)
{
    // Wine cannot start a program from a path beyond MAX_PATH, so the growth is shown with a
    // buffer that starts smaller than this path.
    const CString full = GetExecutablePath();
    // Makes sure that the starting size of 4 below is really too small, so the buffer has to grow.
    ASSERT_GT(full.GetLength(), 16);
    EXPECT_EQ(Utf8(GetExecutablePath(4)), Utf8(full));
    EXPECT_EQ(Utf8(RemoveFileSpec(full)), Utf8(ExpectedToolDirectory()));
}

TEST(LongPaths, ExtendedLengthFormIsTheFullPathBehindTheRightPrefix)
{
    const CString deep = L"C:\\" + CString(L'd', 300) + L"\\" + CString(L'e', 200);
    struct Case {
        CString path;
        CString extended;
    };
    const Case cases[] = {
        {L"C:\\games\\480", L"\\\\?\\C:\\games\\480"},
        {L"C:/games/./old/../480", L"\\\\?\\C:\\games\\480"},
        {L"\\\\server\\share\\480", L"\\\\?\\UNC\\server\\share\\480"},
        {L"\\\\?\\C:\\games\\480", L"\\\\?\\C:\\games\\480"},
        {L"\\\\.\\pipe\\name", L"\\\\.\\pipe\\name"},
        {deep, L"\\\\?\\" + deep},
        {L"480", L"\\\\?\\" + GetFullPath(L".") + L"\\480"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Utf8(ExtendedLengthPath(c.path)), Utf8(c.extended)) << Utf8(c.path);
}

TEST(LongPaths, ExistenceAndDirectoryChecksWorkBeyondMaxPath)
{
    // Wine's PathFileExistsW and PathIsDirectoryW do not stop at MAX_PATH as Windows's do, so
    // Wine cannot show the checks failing there; it shows that these find what lies that deep.
    const TempDir top(L"long path");
    CString deep = top.Path();
    // CreateDirectoryW makes one level at a time. Each level adds 41 characters, so the loop ends
    // with a path of 301 to 341 characters.
    while (deep.GetLength() <= 300) {
        deep += L"\\" + CString(L'深', 40);
        ASSERT_TRUE(CreateDirectoryW(ExtendedLengthPath(deep), nullptr)) << deep.GetLength();
    }
    const CString file = deep + L"\\480_001.7z";
    WriteBytes(ExtendedLengthPath(file), "7z");

    EXPECT_TRUE(PathExists(file));
    EXPECT_FALSE(IsExistingDirectory(file));
    EXPECT_TRUE(PathExists(deep));
    EXPECT_TRUE(IsExistingDirectory(deep));
    EXPECT_TRUE(IsExistingDirectory(deep + L"\\"));
    EXPECT_FALSE(PathExists(deep + L"\\missing"));
    EXPECT_FALSE(IsExistingDirectory(deep + L"\\missing"));
    EXPECT_FALSE(PathExists(CString()));
    EXPECT_FALSE(IsExistingDirectory(CString()));

    EXPECT_TRUE(CanCreateFileIn(deep));
    EXPECT_FALSE(CanCreateFileIn(deep + L"\\missing"));
    // The single entry is the archive written above, so the probe has been removed again.
    EXPECT_EQ(SnapshotTree(ExtendedLengthPath(deep)).size(), 1u) << "the probe file stayed";
    // A power cut leaves a probe behind, as this process would have named it.
    CString leftOver;
    leftOver.Format(L"%s\\qubrix-probe-%lu-0.tmp", deep.GetString(), static_cast<unsigned long>(GetCurrentProcessId()));
    WriteBytes(ExtendedLengthPath(leftOver), "");
    EXPECT_TRUE(CanCreateFileIn(deep)) << "a probe left behind";
    RemoveTree(ExtendedLengthPath(top.Path()));
}

TEST(GameDirectoryHoldingTheTool, WholeComponentsWithoutLetterCase)
{
    const CString tool = L"D:\\Games\\Foo\\Tool";
    struct Case {
        const char* name;
        const wchar_t* gameDirectory;
        bool holdsTool;
    };
    // "D:\Games\Fo" is a prefix of the tool's path by characters, but the next one is "o" and not
    // a separator, so it does not count. The ".." case resolves to D:\Games\Foo, the tool's
    // parent.
    const Case cases[] = {
        {"equal", L"D:\\Games\\Foo\\Tool", true},
        {"parent", L"D:\\Games\\Foo", true},
        {"grandparent", L"D:\\Games", true},
        {"drive root", L"D:\\", true},
        {"letter case", L"d:\\GAMES\\foo", true},
        {"trailing backslash", L"D:\\Games\\Foo\\", true},
        {"made full first", L"D:\\Games\\Foo\\Tool\\..", true},
        {"forward slashes", L"D:/Games/Foo", true},
        {"the prefix trap", L"D:\\Games\\Fo", false},
        {"a longer sibling", L"D:\\Games\\Foo\\Tool2", false},
        {"below the tool", L"D:\\Games\\Foo\\Tool\\game", false},
        {"another drive", L"E:\\", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsSameOrBelow(tool, c.gameDirectory), c.holdsTool) << c.name;
    // Here the longer name is on the tool's side: Foo2 starts with Foo, yet is a different
    // directory.
    EXPECT_FALSE(IsSameOrBelow(L"D:\\Games\\Foo2\\Tool", L"D:\\Games\\Foo")) << "the prefix trap, the other way";
    EXPECT_TRUE(IsSameOrBelow(L"\\\\server\\share\\Tool", L"\\\\SERVER\\share\\")) << "a share";
}
