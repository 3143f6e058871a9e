/*
 * Pins CString's trimming, formatting, searching, editing, buffer access and construction to fixed
 * expected values. Each test builds its own strings, so the tests run in any order. Within a test,
 * though, several steps go on from the string the step before left behind.
 */
#include "CString.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

using testing_support::Utf8;

TEST(CStringTrim, RemovesExactlyTheRuntimeWhiteSpaceAtBothEnds)
{
    struct Case {
        wchar_t ch;
        bool space;
    };
    const Case cases[] = {
        {0x09, true},  {0x0A, true},  {0x0B, true},  {0x0C, true},  {0x0D, true},   {0x20, true},
        {0x85, true},  {0xA0, true},  {0x3000, true}, {0x2003, true}, {0x1680, true},
        {0x08, false}, {0x0E, false}, {0x1F, false}, {0x200B, false}, {0xFEFF, false}, {L'x', false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(c.ch));
        EXPECT_EQ(IsTrimSpace(c.ch), c.space);
        const CString inner = CString(L"a") + c.ch + L"b";
        // One character in front and two behind show that trimming repeats until another character
        // stands at the end, while the one inside inner must survive. For a character that is no
        // space, the whole text must come back unchanged.
        CString text = CString(c.ch) + inner + c.ch + c.ch;
        text.Trim();
        EXPECT_EQ(Utf8(text), Utf8(c.space ? inner : CString(c.ch) + inner + c.ch + c.ch));
    }
}

TEST(CStringTrim, LeftAndRightAndAllSpace)
{
    CString both(L" \t x y \r\n");
    EXPECT_EQ(both.TrimLeft(), CString(L"x y \r\n"));
    EXPECT_EQ(both.TrimRight(), CString(L"x y"));
    CString blank(L" \x3000\xA0 ");
    EXPECT_TRUE(blank.Trim().IsEmpty());
}

TEST(CStringFormat, UsesWideStringsAndUnsignedNumbers)
{
    CString text;
    // 3221225477 lies above the signed 32-bit range, so it would print as -1073741819 if %u were
    // treated as %d.
    text.Format(L"%s|%u|%d|%s", L"目录 a", 3221225477u, -1, L"");
    EXPECT_EQ(Utf8(text), "目录 a|3221225477|-1|");
    text.Format(L"no arguments");
    EXPECT_EQ(text, L"no arguments");
}

TEST(CStringEditing, FindMidReplace)
{
    const CString text(L"a\r\nb\rc");
    EXPECT_EQ(text.Find(L'\r'), 1);
    EXPECT_EQ(text.Find(L'\r', 2), 4);
    EXPECT_EQ(text.Find(L'z'), -1);
    EXPECT_EQ(text.Find(L"b\r"), 3);
    EXPECT_EQ(text.Mid(3), CString(L"b\rc"));
    EXPECT_EQ(text.Mid(3, 1), CString(L"b"));
    EXPECT_EQ(text.Mid(10), CString());
    EXPECT_EQ(text.Left(1), CString(L"a"));
    EXPECT_EQ(text.Right(2), CString(L"\rc"));

    CString edited = text;
    // Pairs go first: replacing the lone \r first would turn "\r\n" into "\n\n" and double the
    // line break.
    EXPECT_EQ(edited.Replace(L"\r\n", L"\n"), 1);
    EXPECT_EQ(edited.Replace(L'\r', L'\n'), 1);
    EXPECT_EQ(edited, CString(L"a\nb\nc"));
    EXPECT_EQ(text, CString(L"a\r\nb\rc")) << "copies are independent";

    CString overlaps(L"\r\r\n\r\n");
    // The first \r is followed by another \r, so it stays. The "\r\n" it then forms with a
    // replaced pair is not matched again, which gives 2 replacements.
    EXPECT_EQ(overlaps.Replace(L"\r\n", L"\n"), 2);
    EXPECT_EQ(overlaps, CString(L"\r\n\n"));
}

TEST(CStringBuffer, PlatformCallsFillTheBuffer)
{
    CString text(L"keep");
    wchar_t* buffer = text.GetBuffer(64);
    wcscpy(buffer, L"filled by a call");
    text.ReleaseBuffer();
    EXPECT_EQ(text, CString(L"filled by a call"));
    // The old text stays in the buffer, and the explicit length 6 then cuts it to "filled".
    text.GetBuffer(10);
    text.ReleaseBuffer(6);
    EXPECT_EQ(text, CString(L"filled"));
}

TEST(CStringConstruction, FromBuffersAndNulls)
{
    EXPECT_TRUE(CString(static_cast<const wchar_t*>(nullptr)).IsEmpty());
    EXPECT_EQ(CString(L"abcdef", 3), CString(L"abc"));
    EXPECT_EQ(CString(L'-', 4), CString(L"----"));
    EXPECT_EQ(CString(L"ab", 0).GetLength(), 0);
    const CString joined = L"[" + CString(L"x") + L']' + L"!";
    EXPECT_EQ(joined, CString(L"[x]!"));
}
