// Checks the compiled resources of qubrix.exe: this program links the same resource object,
// so it reads them from itself, as the running tool would. The header fields and imports that
// Windows reads are read from qubrix.exe itself, staged beside this program.
#include "resource.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace testing_support;

namespace {

const WORD kChineseSimplified = MAKELANGID(LANG_CHINESE, SUBLANG_CHINESE_SIMPLIFIED);

// A view into the program's mapped resources: nothing to free, and valid while the module stays
// loaded. A resource that was not found has null data and size 0.
struct Bytes {
    const BYTE* data = nullptr;
    DWORD size = 0;
};

Bytes OwnResource(const wchar_t* type, const wchar_t* name)
{
    // The null module means this program's own executable. FindResourceW takes the name before the
    // type, the reverse of this function's parameters.
    HRSRC found = FindResourceW(nullptr, name, type);
    if (!found)
        return {};
    return {static_cast<const BYTE*>(LockResource(LoadResource(nullptr, found))), SizeofResource(nullptr, found)};
}

// Reads the fields of a dialog template in order, refusing to run past its end.
class TemplateReader {
public:
    // The start is kept beside the current position because alignment is counted from the
    // beginning of the template.
    explicit TemplateReader(Bytes bytes) : m_begin(bytes.data), m_at(bytes.data), m_end(bytes.data + bytes.size) {}

    template <typename T> T Read()
    {
        Need(sizeof(T));
        T value;
        // Copied instead of read through a cast pointer, because a field need not lie at an
        // address aligned for its type.
        memcpy(&value, m_at, sizeof(T));
        m_at += sizeof(T);
        return value;
    }

    // A text field, or an ordinal written as "#n".
    CString TextOrOrdinal()
    {
        const WORD first = Read<WORD>();
        // The word 0xFFFF announces an ordinal in the next word: 0xFFFF 0x0080 becomes "#128".
        if (first == 0xFFFF) {
            CString ordinal;
            ordinal.Format(L"#%u", Read<WORD>());
            return ordinal;
        }
        // The word just read was the first character of the text, or its terminator if the field
        // is empty, so step back and let Text read it again.
        m_at -= sizeof(WORD);
        return Text();
    }

    CString Text()
    {
        CString text;
        // The terminating zero is consumed but not added, which leaves the reader at the field
        // that follows.
        for (wchar_t ch = Read<wchar_t>(); ch != L'\0'; ch = Read<wchar_t>())
            text += ch;
        return text;
    }

    void Skip(size_t count)
    {
        Need(count);
        m_at += count;
    }

    // At offset 26 this skips (4 - 2) % 4 = 2 bytes. At offset 28 the inner result is 4, and the
    // outer remainder turns it into 0.
    void AlignToDword() { Skip((4 - (m_at - m_begin) % 4) % 4); }
    bool AtEnd() const { return m_at == m_end; }

private:
    void Need(size_t count) const
    {
        // Compares with the bytes that are left instead of advancing a pointer first, so a large
        // count cannot carry the position past the end. The position never passes m_end, so the
        // difference is not negative.
        if (static_cast<size_t>(m_end - m_at) < count)
            throw std::runtime_error("dialog template ends early");
    }

    const BYTE* m_begin;
    const BYTE* m_at;
    const BYTE* m_end;
};

// The expected dialogs fill this by position, so the order of the fields matters. They stop after
// style, which makes the extended style, help id and extra byte count expected zeros.
struct ControlEntry {
    CString windowClass;
    int id = 0;
    CString text;
    short x = 0, y = 0, cx = 0, cy = 0;
    DWORD style = 0;
    DWORD exStyle = 0;
    DWORD helpId = 0;
    WORD extraBytes = 0;
    // The defaulted comparison takes in every field, so a field added here is compared as well and
    // ParseDialogTemplate has to fill it.
    bool operator==(const ControlEntry&) const = default;
};

// As with ControlEntry, the order of the fields is the order of the expected initializers, not the
// order in the template. The comparison includes the controls and their sequence.
struct DialogEntry {
    DWORD style = 0, exStyle = 0, helpId = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    CString menu, windowClass, caption;
    WORD pointSize = 0, weight = 0;
    BYTE italic = 0, charset = 0;
    CString typeface;
    std::vector<ControlEntry> controls;
    bool operator==(const DialogEntry&) const = default;
};

// GoogleTest finds this overload by argument type and uses it when a comparison fails, instead of
// dumping raw bytes. Styles are printed in hex, and the stream is set back to decimal for what
// follows.
void PrintTo(const ControlEntry& c, std::ostream* out)
{
    *out << "{" << Utf8(c.windowClass) << ", id " << c.id << ", \"" << Utf8(c.text) << "\", " << c.x << "," << c.y
         << " " << c.cx << "x" << c.cy << std::hex << ", style 0x" << c.style << ", ex 0x" << c.exStyle << ", help 0x"
         << c.helpId << std::dec << ", extra " << c.extraBytes << "}";
}

void PrintTo(const DialogEntry& d, std::ostream* out)
{
    *out << std::hex << "style 0x" << d.style << ", ex 0x" << d.exStyle << ", help 0x" << d.helpId << std::dec << ", "
         << d.x << "," << d.y << " " << d.cx << "x" << d.cy << ", menu \"" << Utf8(d.menu) << "\", class \""
         << Utf8(d.windowClass) << "\", caption \"" << Utf8(d.caption) << "\", font " << d.pointSize << " \""
         << Utf8(d.typeface) << "\" weight " << d.weight << " italic " << int(d.italic) << " charset "
         << int(d.charset) << ", controls:";
    // One control a line, so that the two sides of a failed comparison can be matched line by
    // line.
    for (const ControlEntry& control : d.controls) {
        *out << "\n  ";
        PrintTo(control, out);
    }
}

// The system's own control classes stand in a template as ordinals; name them. Other class
// names are case-insensitive, and the resource compiler stores them in capitals.
CString ClassName(CString windowClass)
{
    // The keys are in the form TextOrOrdinal returns, so the button class 0x0080 is looked up as
    // "#128". A class that is not listed passes through unchanged.
    static const std::map<std::wstring, const wchar_t*> names = {
        {L"#128", L"Button"}, {L"#129", L"Edit"},      {L"#130", L"Static"},
        {L"#131", L"ListBox"}, {L"#132", L"ScrollBar"}, {L"#133", L"ComboBox"},
        {L"RICHEDIT20W", L"RichEdit20W"},
    };
    const auto known = names.find(windowClass.GetString());
    return known == names.end() ? windowClass : CString(known->second);
}

// Parses an extended dialog template (DLGTEMPLATEEX and its DLGITEMTEMPLATEEX entries).
DialogEntry ParseDialogTemplate(Bytes bytes)
{
    TemplateReader reader(bytes);
    // An extended template starts with version 1 and the signature 0xFFFF. The operands of || are
    // evaluated left to right, so the two words are read in their stored order.
    if (reader.Read<WORD>() != 1 || reader.Read<WORD>() != 0xFFFF)
        throw std::runtime_error("not an extended dialog template");
    DialogEntry dialog;
    // Each read moves the reader on, so these statements must keep the order of the stored
    // template: help id and extended style come before style here, unlike in DialogEntry.
    dialog.helpId = reader.Read<DWORD>();
    dialog.exStyle = reader.Read<DWORD>();
    dialog.style = reader.Read<DWORD>();
    // The count is not stored in the result; a wrong number of controls shows up as a different
    // length of the controls vector.
    const WORD controlCount = reader.Read<WORD>();
    dialog.x = reader.Read<short>();
    dialog.y = reader.Read<short>();
    dialog.cx = reader.Read<short>();
    dialog.cy = reader.Read<short>();
    dialog.menu = reader.TextOrOrdinal();
    dialog.windowClass = reader.TextOrOrdinal();
    dialog.caption = reader.Text();
    // The font fields exist only when the style asks for a font. The main dialog's style
    // 0x90CC0048 contains 0x40, which is DS_SETFONT. Skipping them wrongly would make the font
    // bytes be read as the first control.
    if (dialog.style & (DS_SETFONT | DS_SHELLFONT)) {
        dialog.pointSize = reader.Read<WORD>();
        dialog.weight = reader.Read<WORD>();
        dialog.italic = reader.Read<BYTE>();
        dialog.charset = reader.Read<BYTE>();
        dialog.typeface = reader.Text();
    }
    for (WORD i = 0; i < controlCount; ++i) {
        // Each control starts on a four-byte boundary, while the texts before it can end on a
        // two-byte one.
        reader.AlignToDword();
        ControlEntry control;
        control.helpId = reader.Read<DWORD>();
        control.exStyle = reader.Read<DWORD>();
        control.style = reader.Read<DWORD>();
        control.x = reader.Read<short>();
        control.y = reader.Read<short>();
        control.cx = reader.Read<short>();
        control.cy = reader.Read<short>();
        // Control ids take four bytes in the extended format. The cast turns 0xFFFFFFFF into -1,
        // so ids compare directly with int constants.
        control.id = static_cast<int>(reader.Read<DWORD>());
        control.windowClass = ClassName(reader.TextOrOrdinal());
        // The text can be an ordinal too: the icon control of the about box names its icon as
        // "#128".
        control.text = reader.TextOrOrdinal();
        control.extraBytes = reader.Read<WORD>();
        // The creation data is passed over, but its length stays in the entry, so unexpected data
        // still fails the comparison.
        reader.Skip(control.extraBytes);
        dialog.controls.push_back(control);
    }
    return dialog;
}

DialogEntry OwnDialog(int id)
{
    const Bytes bytes = OwnResource(RT_DIALOG, MAKEINTRESOURCEW(id));
    // Throwing with the id makes GoogleTest report which dialog is absent, instead of a comparison
    // with an empty one.
    if (!bytes.data)
        throw std::runtime_error("dialog " + std::to_string(id) + " is missing");
    return ParseDialogTemplate(bytes);
}

const wchar_t kShellFont[] = L"MS Shell Dlg";

DialogEntry ExpectedMainDialog()
{
    // By position: style, extended style, help id, place and size, menu, class, caption, then
    // point size, weight, italic, charset and typeface. Coordinates are in dialog units, not
    // pixels.
    DialogEntry dialog{0x90CC0048, 0x00040000, 0, 0, 0, 380, 300, L"", L"", L"Qubrix 游戏打包工具",
                       9, 0, 0, DEFAULT_CHARSET, kShellFont, {}};
    // The sequence is part of the expectation, since it decides creation order and with it the tab
    // order. In the styles 0x00010000 is WS_TABSTOP: the edits and buttons have it, the labels and
    // the log do not. The final 1 in the style of IDC_PACK makes it the default button.
    dialog.controls = {
        {L"Static", IDC_APPID_LABEL, L"AppID:", 14, 14, 28, 8, 0x50020000},
        {L"Edit", IDC_APPID, L"", 48, 12, 314, 14, 0x50810080},
        {L"Static", IDC_PATH_LABEL, L"游戏包路径:", 14, 34, 48, 8, 0x50020000},
        {L"Edit", IDC_PATH, L"", 14, 48, 291, 14, 0x50810880},
        {L"Button", IDC_BROWSE, L"浏览...", 310, 47, 52, 14, 0x50010000},
        {L"Static", IDC_LOG_LABEL, L"打包日志:", 14, 68, 48, 8, 0x50020000},
        {L"RichEdit20W", IDC_LOG, L"", 14, 82, 348, 170, 0x50A00844},
        {L"Button", IDC_PACK, L"打包", 160, 262, 60, 14, 0x50010001},
    };
    return dialog;
}

DialogEntry ExpectedAboutBox()
{
    DialogEntry dialog{0x80C800C8, 0, 0, 0, 0, 170, 62, L"", L"", L"关于 qubrix", 9, 0, 0, DEFAULT_CHARSET, kShellFont, {}};
    // The first control is the icon; its text "#128" is an ordinal, not characters to show.
    dialog.controls = {
        {L"Static", IDC_STATIC, L"#128", 14, 14, 21, 20, 0x50000003},
        {L"Static", IDC_STATIC, L"qubrix，版本 1.0", 42, 14, 114, 8, 0x50020080},
        {L"Static", IDC_STATIC, L"将游戏目录打包为 7z 压缩包", 42, 26, 114, 8, 0x50020000},
        {L"Button", IDOK, L"确定", 113, 41, 50, 14, 0x50030001},
    };
    return dialog;
}

TEST(DialogTemplateTest, MainDialogIsAsDrawnUp)
{
    EXPECT_EQ(OwnDialog(IDD_QUBRIX_DIALOG), ExpectedMainDialog());
}

TEST(DialogTemplateTest, AboutBoxIsAsDrawnUp)
{
    EXPECT_EQ(OwnDialog(IDD_ABOUTBOX), ExpectedAboutBox());
}

TEST(StringTableTest, AboutItemText)
{
    wchar_t text[64] = {};
    // The returned length leaves out the terminator and is 0 if the string is missing, which then
    // compares as an empty text.
    const int length = LoadStringW(GetModuleHandleW(nullptr), IDS_ABOUTBOX, text, 64);
    EXPECT_EQ(Utf8(CString(text, length)), "关于 qubrix(&A)...");
}

TEST(DialogLayoutTest, HoldsOnlyVersionZero)
{
    // This resource type is named by a string, not by one of the RT_ numbers.
    const Bytes layout = OwnResource(L"AFX_DIALOG_LAYOUT", MAKEINTRESOURCEW(IDD_QUBRIX_DIALOG));
    ASSERT_NE(layout.data, nullptr);
    // Both strings are built with explicit lengths, because a zero byte would end an ordinary C
    // string and hide the content.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(layout.data), layout.size), std::string(2, '\0'));
}

// type -> name -> languages, for every resource in this program.
using ResourceMap = std::map<std::wstring, std::map<std::wstring, std::set<WORD>>>;

std::wstring IdText(const wchar_t* id)
{
    // Windows passes either a small number or a string pointer in the same parameter. Numbers
    // become "#n", so RT_VERSION, which is 16, reads "#16"; dereferencing one as a pointer would
    // crash.
    return IS_INTRESOURCE(id) ? L"#" + std::to_wstring(reinterpret_cast<uintptr_t>(id)) : std::wstring(id);
}

// The last parameter carries the address of the map in AllResources, passed on unchanged through
// AddType and AddName. Returning TRUE continues the enumeration.
BOOL CALLBACK AddLanguage(HMODULE, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR all)
{
    (*reinterpret_cast<ResourceMap*>(all))[IdText(type)][IdText(name)].insert(language);
    return TRUE;
}

BOOL CALLBACK AddName(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR all)
{
    // The result of the inner enumeration is returned, so a failure there also stops the outer
    // one.
    return EnumResourceLanguagesW(module, type, name, AddLanguage, all);
}

BOOL CALLBACK AddType(HMODULE module, LPWSTR type, LONG_PTR all)
{
    return EnumResourceNamesW(module, type, AddName, all);
}

ResourceMap AllResources()
{
    ResourceMap all;
    // The callbacks run before EnumResourceTypesW returns, so handing them the address of a local
    // map is enough.
    EnumResourceTypesW(nullptr, AddType, reinterpret_cast<LONG_PTR>(&all));
    return all;
}

std::wstring Id(int id)
{
    return IdText(MAKEINTRESOURCEW(id));
}

TEST(ResourceLanguageTest, EverythingButTheManifestIsSimplifiedChinese)
{
    const std::set<WORD> chinese = {kChineseSimplified};
    // The whole map is compared, so an extra resource or a second language fails just as a missing
    // one does. Strings are stored in blocks of sixteen numbered from 1: an id of 101, for
    // instance, would lie in block 101 / 16 + 1 = 7.
    const ResourceMap expected = {
        {IdText(RT_ICON), {{Id(1), chinese}, {Id(2), chinese}, {Id(3), chinese}}},
        {IdText(RT_DIALOG), {{Id(IDD_ABOUTBOX), chinese}, {Id(IDD_QUBRIX_DIALOG), chinese}}},
        {IdText(RT_STRING), {{Id(IDS_ABOUTBOX / 16 + 1), chinese}}},  // the block of sixteen holding it
        {IdText(RT_GROUP_ICON), {{Id(IDR_MAINFRAME), chinese}}},
        {IdText(RT_VERSION), {{Id(VS_VERSION_INFO), chinese}}},
        {IdText(RT_MANIFEST), {{Id(1), {MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL)}}}},  // one, not the toolchain's too
        {L"AFX_DIALOG_LAYOUT", {{Id(IDD_QUBRIX_DIALOG), chinese}}},
    };
    EXPECT_EQ(AllResources(), expected);
}

#pragma pack(push, 2)
// An entry of the icon group as stored in the resource. Two-byte packing makes it 14 bytes; with
// default alignment the compiler would pad it to 16, and the entries after the first would be read
// from the wrong place.
struct GroupIconEntry {
    BYTE width, height, colourCount, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD iconId;
};
#pragma pack(pop)

TEST(IconTest, HoldsThirtyTwoBitImagesOfThreeSizes)
{
    const Bytes group = OwnResource(RT_GROUP_ICON, MAKEINTRESOURCEW(IDR_MAINFRAME));
    // The group begins with three words, of which the second is the type (1 for icons) and the
    // third the number of images. The size must be known before they are copied.
    ASSERT_GE(group.size, 6u);
    WORD header[3];
    memcpy(header, group.data, sizeof header);
    ASSERT_EQ(header[1], 1) << "not an icon group";
    // Three images need 6 + 3 * 14 = 48 bytes. Checking this first keeps the copies in the loop
    // inside the resource.
    ASSERT_EQ(group.size, 6 + header[2] * sizeof(GroupIconEntry));

    std::set<int> sizes;
    for (WORD i = 0; i < header[2]; ++i) {
        GroupIconEntry entry;
        memcpy(&entry, group.data + 6 + i * sizeof entry, sizeof entry);
        sizes.insert(entry.width);
        EXPECT_EQ(entry.height, entry.width);
        EXPECT_EQ(entry.bitCount, 32);
        // The group holds only descriptions; the pixels are in a separate RT_ICON resource under
        // iconId, whose size must agree with the entry.
        const Bytes image = OwnResource(RT_ICON, MAKEINTRESOURCEW(entry.iconId));
        ASSERT_EQ(image.size, entry.bytes) << "image " << entry.iconId;
        BITMAPINFOHEADER bitmap;
        ASSERT_GE(image.size, sizeof bitmap);
        memcpy(&bitmap, image.data, sizeof bitmap);
        EXPECT_EQ(bitmap.biWidth, entry.width);
        EXPECT_EQ(bitmap.biHeight, 2 * entry.width);  // colour image and mask
        EXPECT_EQ(bitmap.biBitCount, 32);
    }
    // Compares the widths found as a set, so the order of the images in the group does not matter.
    EXPECT_EQ(sizes, (std::set<int>{16, 32, 48}));

    // Now the same icon through Windows itself. LoadImageW may scale an image to the requested
    // size, so this shows that the images decode, while the set above shows which sizes are really
    // stored.
    for (int size : {16, 32, 48}) {
        HICON icon = static_cast<HICON>(
            LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON, size, size, 0));
        ASSERT_NE(icon, nullptr) << size;
        ICONINFO info;
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP colour;
        GetObjectW(info.hbmColor, sizeof colour, &colour);
        EXPECT_EQ(colour.bmWidth, size);
        EXPECT_EQ(colour.bmBitsPixel, 32);
        // GetIconInfo creates new bitmaps that the caller must delete. The icon was loaded without
        // LR_SHARED, so it has to be destroyed as well.
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
}

CString VersionString(const std::vector<BYTE>& info, const wchar_t* name)
{
    void* value = nullptr;
    UINT length = 0;
    // The block name is the language 0804 followed by the code page 04b0, which is 1200. It has to
    // agree with the pair in the Translation value, which the test checks separately.
    const CString path = CString(L"\\StringFileInfo\\080404b0\\") + name;
    if (!VerQueryValueW(info.data(), path, &value, &length) || length == 0)
        return L"(missing)";
    // VerQueryValueW returns a pointer into the info buffer, so the text is copied out here.
    return CString(static_cast<const wchar_t*>(value));
}

TEST(VersionTest, NumbersNamesAndTranslation)
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    // The size is 0 if the file has no version information, and the assertion below then stops the
    // test before an empty buffer is read.
    std::vector<BYTE> info(GetFileVersionInfoSizeW(self, nullptr));
    ASSERT_FALSE(info.empty());
    ASSERT_TRUE(GetFileVersionInfoW(self, 0, static_cast<DWORD>(info.size()), info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The path "\\" asks for the fixed block. The pointer leads into info, which must stay alive
    // and unchanged while fixed is used.
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // Each half packs two 16-bit numbers: 0x00010000 is 1 and 0, and 1001 is 0 and 1001, together
    // the 1.0.0.1001 expected of the strings below.
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 1001u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 1001u);
    EXPECT_EQ(fixed->dwFileFlags, 0u);
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    // Four bytes are one pair of language and code page, so this also rules out a second
    // translation.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], kChineseSimplified);
    EXPECT_EQ(translation[1], 1200);  // UTF-16

    EXPECT_EQ(Utf8(VersionString(info, L"FileVersion")), "1.0.0.1001");
    EXPECT_EQ(Utf8(VersionString(info, L"ProductVersion")), "1.0.0.1001");
    EXPECT_EQ(Utf8(VersionString(info, L"InternalName")), "qubrix.exe");
    EXPECT_EQ(Utf8(VersionString(info, L"OriginalFilename")), "qubrix.exe");
    // These texts are required to be present, but their wording is not fixed here.
    for (const wchar_t* descriptive : {L"CompanyName", L"ProductName", L"FileDescription", L"LegalCopyright"})
        EXPECT_NE(Utf8(VersionString(info, descriptive)), "(missing)") << Utf8(descriptive);
}

// The text between <tag ...> and </tag>, or "(no tag)".
std::string Inner(const std::string& xml, const std::string& tag)
{
    // A plain text search, not an XML parser. The opening tag is matched by its beginning, so an
    // earlier element with a longer name starting the same way would be taken instead. Elements of
    // the same name must not be nested.
    const size_t open = xml.find("<" + tag);
    const size_t start = open == std::string::npos ? open : xml.find('>', open);
    const size_t close = start == std::string::npos ? start : xml.find("</" + tag + ">", start);
    // With the '>' at 8 and the closing tag at 11, the result is the 11 - 8 - 1 = 2 characters
    // from 9. If a step finds nothing, npos is carried down to here, and the "(no ...)" text makes
    // nested calls fail visibly too.
    return close == std::string::npos ? "(no " + tag + ")" : xml.substr(start + 1, close - start - 1);
}

// The attributes of the first <tag ...> element in the text.
std::map<std::string, std::string> Attributes(const std::string& xml, const std::string& tag)
{
    std::map<std::string, std::string> attributes;
    // The space after the name keeps longer element names from matching. An element without
    // attributes gives an empty map.
    const size_t open = xml.find("<" + tag + " ");
    if (open == std::string::npos)
        return attributes;
    const std::string element = xml.substr(open, xml.find('>', open) - open);
    // Each =" marks one attribute, so values must stand in double quotes with no space before
    // them. For type="win32" with the equals sign at 7, the name is characters 3 to 6 and the
    // value is the 14 - 7 - 2 = 5 characters from 9.
    for (size_t equals = element.find("=\""); equals != std::string::npos; equals = element.find("=\"", equals + 1)) {
        const size_t nameStart = element.find_last_of(" \t\r\n", equals) + 1;
        const size_t valueEnd = element.find('"', equals + 2);
        attributes[element.substr(nameStart, equals - nameStart)] = element.substr(equals + 2, valueEnd - equals - 2);
    }
    return attributes;
}

// The supported Windows versions in the process's own activation context, as the loader read them
// from the manifest. The record has the layout of current Windows, which Wine gives too; older
// headers lack its last field.
std::set<std::string> LoadedSupportedWindows()
{
    struct Element {
        GUID id;
        ACTCTX_COMPATIBILITY_ELEMENT_TYPE type;
        ULONGLONG maxVersionTested;
    };
    // Room for sixteen elements in one fixed buffer; the query fails if the context holds more
    // than fit.
    struct {
        DWORD count;
        Element elements[16];
    } information = {};
    SIZE_T size = 0;
    // The returned size must be exactly what the count implies in this layout. A different record
    // layout is then reported as a text with its size, instead of being read as wrong identifiers.
    if (!QueryActCtxW(0, nullptr, nullptr, CompatibilityInformationInActivationContext, &information,
                      sizeof(information), &size) ||
        size != offsetof(decltype(information), elements) + information.count * sizeof(Element))
        return {"(not as expected: " + std::to_string(size) + " bytes)"};
    std::set<std::string> loaded;
    for (DWORD i = 0; i < information.count; ++i) {
        wchar_t id[40] = {};
        // The braced identifier takes 38 characters and a terminator, so 40 are enough. It is
        // written in capitals and lowered next, to match the lower-case list in the test.
        StringFromGUID2(information.elements[i].id, id, 40);
        CharLowerW(id);
        // An element of another type is added as "(not an OS)", which makes the comparison with
        // the supported versions fail instead of passing unnoticed.
        loaded.insert(information.elements[i].type == ACTCTX_COMPATIBILITY_ELEMENT_TYPE_OS ? Utf8(id) : "(not an OS)");
    }
    return loaded;
}

TEST(ManifestTest, CommonControlsSixAsInvokerDpiAwareForWindows7ToEleven)
{
    const Bytes bytes = OwnResource(RT_MANIFEST, MAKEINTRESOURCEW(1));
    ASSERT_NE(bytes.data, nullptr);
    // The resource is not zero-terminated, so the string takes its length from the resource size.
    const std::string manifest(reinterpret_cast<const char*>(bytes.data), bytes.size);

    const std::map<std::string, std::string> commonControls = {
        {"type", "win32"}, {"name", "Microsoft.Windows.Common-Controls"}, {"version", "6.0.0.0"},
        {"processorArchitecture", "x86"}, {"publicKeyToken", "6595b64144ccf1df"}, {"language", "*"},
    };
    // The nested calls narrow the text to the dependency first, because the manifest may have
    // another assemblyIdentity outside it.
    EXPECT_EQ(Attributes(Inner(Inner(manifest, "dependency"), "dependentAssembly"), "assemblyIdentity"), commonControls);
    const std::map<std::string, std::string> executionLevel = {{"level", "asInvoker"}, {"uiAccess", "false"}};
    EXPECT_EQ(Attributes(Inner(Inner(manifest, "trustInfo"), "requestedPrivileges"), "requestedExecutionLevel"),
              executionLevel);
    // Inner takes the first application element, so the one with windowsSettings has to stand
    // before the one inside compatibility.
    EXPECT_EQ(Inner(Inner(Inner(manifest, "application"), "windowsSettings"), "dpiAware"), "true");

    // Windows 7, 8, 8.1, and 10 and 11, by the identifiers Windows gives them.
    const std::set<std::string> supportedWindows = {
        "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
        "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
    };
    std::set<std::string> declared;
    const std::string compatibility = Inner(Inner(manifest, "compatibility"), "application");
    // Cutting the text at each match lets Attributes, which reads the first such element, return
    // this one. A missing Id would add an empty string and fail the comparison.
    for (size_t at = compatibility.find("<supportedOS "); at != std::string::npos;
         at = compatibility.find("<supportedOS ", at + 1))
        declared.insert(Attributes(compatibility.substr(at), "supportedOS")["Id"]);
    EXPECT_EQ(declared, supportedWindows);

    // The loader took it: the process is DPI aware, comctl32 comes from the side-by-side store's
    // version 6 (Wine's copy there still answers 5.81 to DllGetVersion), and the process's
    // activation context holds the supported versions.
    EXPECT_TRUE(IsProcessDPIAware());
    wchar_t comctl[MAX_PATH] = {};
    // The library is loaded by bare name, so the active manifest decides which copy it is; the
    // module's path then shows the folder it came from.
    GetModuleFileNameW(LoadLibraryW(L"comctl32.dll"), comctl, MAX_PATH);
    CharLowerW(comctl);
    EXPECT_NE(std::wstring(comctl).find(L"\\winsxs\\x86_microsoft.windows.common-controls_6595b64144ccf1df_6."),
              std::wstring::npos) << Utf8(comctl);
    EXPECT_EQ(LoadedSupportedWindows(), supportedWindows);
}

// An executable read from its file as the loader reads it: the headers, and what the image's
// addresses point at through the sections that hold them.
class ExecutableFile {
public:
    // Takes over the file's bytes and reads the headers at once, so later calls can rely on them.
    // A file too short for either header, or without the DOS signature, throws.
    explicit ExecutableFile(std::string bytes) : m_file(std::move(bytes))
    {
        const auto dos = Read<IMAGE_DOS_HEADER>(0);
        if (dos.e_magic != IMAGE_DOS_SIGNATURE)
            throw std::runtime_error("no executable");
        // The DOS header gives the position of the PE headers. It is kept because the section
        // table is located from there.
        m_headersAt = static_cast<size_t>(dos.e_lfanew);
        m_headers = Read<IMAGE_NT_HEADERS32>(m_headersAt);
    }

    const IMAGE_NT_HEADERS32& Headers() const { return m_headers; }

    // The functions imported by name, as "library!function", the library's name in lower case.
    std::vector<std::string> ImportedFunctions() const
    {
        std::vector<std::string> imported;
        // Walks the import descriptors until one with a zero Name, which ends the table. If that
        // end were missing, the reads would leave the section or the file and throw.
        for (DWORD entryAt = m_headers.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;;
             entryAt += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
            const auto entry = Read<IMAGE_IMPORT_DESCRIPTOR>(FileOffset(entryAt));
            if (!entry.Name)
                return imported;
            std::string library = NameAt(entry.Name);
            for (char& ch : library)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            // A linker may leave the name table out; the address table holds the same in the file.
            for (DWORD thunkAt = entry.OriginalFirstThunk ? entry.OriginalFirstThunk : entry.FirstThunk;;
                 thunkAt += sizeof(IMAGE_THUNK_DATA32)) {
                // A zero entry ends the list of this library, and the outer loop goes on to the
                // next one.
                const auto thunk = Read<IMAGE_THUNK_DATA32>(FileOffset(thunkAt));
                if (!thunk.u1.AddressOfData)
                    break;
                // Imports by ordinal have the top bit set and no name, so they are left out. For
                // the others the name lies behind a two-byte hint: an entry at address 0x3000 has
                // its name at 0x3002.
                if (!IMAGE_SNAP_BY_ORDINAL32(thunk.u1.Ordinal))
                    imported.push_back(library + "!" + NameAt(thunk.u1.AddressOfData + offsetof(IMAGE_IMPORT_BY_NAME, Name)));
            }
        }
    }

private:
    template <typename T> T Read(size_t offset) const
    {
        // Written as a subtraction so that a huge offset cannot wrap around in a sum and pass the
        // check.
        if (offset > m_file.size() || m_file.size() - offset < sizeof(T))
            throw std::runtime_error("the executable ends early");
        T value;
        memcpy(&value, m_file.data() + offset, sizeof(T));
        return value;
    }

    // Turns an address relative to the loaded image into a position in the file, which differs
    // because sections are aligned differently in memory and on disk.
    size_t FileOffset(DWORD address) const
    {
        // The section table follows the optional header, whose size is taken from the file, as it
        // need not equal the size of the structure.
        const size_t sectionsAt =
            m_headersAt + offsetof(IMAGE_NT_HEADERS32, OptionalHeader) + m_headers.FileHeader.SizeOfOptionalHeader;
        for (WORD i = 0; i < m_headers.FileHeader.NumberOfSections; ++i) {
            // For a section at address 0x2000 with its data at 0x600 in the file, address 0x2010
            // gives 0x600 + 0x10 = 0x610. The first condition keeps the subtraction from going
            // below zero, and the larger of the two sizes is the section's extent.
            const auto section = Read<IMAGE_SECTION_HEADER>(sectionsAt + i * sizeof(IMAGE_SECTION_HEADER));
            if (address >= section.VirtualAddress &&
                address - section.VirtualAddress < std::max(section.Misc.VirtualSize, section.SizeOfRawData))
                return section.PointerToRawData + (address - section.VirtualAddress);
        }
        throw std::runtime_error("no section holds address " + std::to_string(address));
    }

    std::string NameAt(DWORD address) const
    {
        const size_t at = FileOffset(address);
        // Looks for the terminator within the file's bytes, so a name without one throws instead
        // of being read past the end.
        const size_t end = m_file.find('\0', at);
        if (end == std::string::npos)
            throw std::runtime_error("a name runs past the end of the executable");
        return m_file.substr(at, end - at);
    }

    std::string m_file;
    size_t m_headersAt = 0;
    IMAGE_NT_HEADERS32 m_headers = {};
};

// Functions of Windows 8 and later that code of this kind could come to import: the C++ runtime's
// clocks when built for Windows 8, thread names, files, pointer input (the modal loop looks it
// up), the DLL search path (start-up looks it up: Windows 7 has it only with an update), process
// mitigations, path helpers, waiting on an address, and DPI per monitor.
const std::set<std::string> kNewerThanWindows7 = {
    "GetSystemTimePreciseAsFileTime", "SetThreadDescription", "GetThreadDescription", "CreateFile2", "CopyFile2",
    "GetPointerType", "GetPointerInfo", "EnableMouseInPointer", "SetDefaultDllDirectories", "AddDllDirectory",
    "SetProcessMitigationPolicy", "PathCchRemoveFileSpec", "PathCchCombineEx", "PathCchAppendEx", "WaitOnAddress",
    "WakeByAddressSingle", "GetDpiForWindow", "SetProcessDpiAwareness", "SetProcessDpiAwarenessContext",
};

TEST(ExecutableHeaderTest, GuiProgramForWindows7ThatImportsNothingNewerLargeAddressAndTerminalServerAware)
{
    // This test reads the staged program, not itself, because the headers and imports of the test
    // executable are its own.
    const ExecutableFile executable(ReadBytes(StagedFile(L"qubrix.exe")));
    const IMAGE_NT_HEADERS32& headers = executable.Headers();
    ASSERT_EQ(headers.Signature, static_cast<DWORD>(IMAGE_NT_SIGNATURE));
    EXPECT_EQ(headers.FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
    // The fields read below and the import directory have these positions only in the 32-bit
    // header, so another kind of file must stop the test here.
    ASSERT_EQ(headers.OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR32_MAGIC);

    EXPECT_EQ(headers.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
    // Version 6.1 is Windows 7. The subsystem version is the lowest Windows the loader accepts for
    // the program.
    EXPECT_EQ(headers.OptionalHeader.MajorSubsystemVersion, 6);
    EXPECT_EQ(headers.OptionalHeader.MinorSubsystemVersion, 1);
    EXPECT_EQ(headers.OptionalHeader.MajorOperatingSystemVersion, 6);
    EXPECT_EQ(headers.OptionalHeader.MinorOperatingSystemVersion, 1);
    EXPECT_TRUE(headers.FileHeader.Characteristics & IMAGE_FILE_LARGE_ADDRESS_AWARE);
    EXPECT_TRUE(headers.OptionalHeader.DllCharacteristics & IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE);

    // Windows 7 brought these two, which is why the program starts on nothing older.
    const std::vector<std::string> imported = executable.ImportedFunctions();
    for (const char* windows7 : {"user32.dll!ChangeWindowMessageFilterEx", "kernel32.dll!SetThreadErrorMode"})
        EXPECT_NE(std::find(imported.begin(), imported.end(), windows7), imported.end()) << windows7;
    std::vector<std::string> newer;
    for (const std::string& function : imported) {
        // The library is cut off, so a function counts whichever DLL supplies it: in
        // "kernel32.dll!CreateFile2" the '!' is at 12, and the name starts at 13. Functions looked
        // up at run time are not in the import table and do not show up here.
        if (kNewerThanWindows7.count(function.substr(function.find('!') + 1)))
            newer.push_back(function);
    }
    EXPECT_EQ(newer, std::vector<std::string>{}) << "Windows 7's loader refuses a program that imports these";
}

INT_PTR CALLBACK IgnoreMessages(HWND, UINT, WPARAM, LPARAM)
{
    // FALSE leaves each message to the dialog manager's default handling, so the dialogs behave as
    // the templates alone make them.
    return FALSE;
}

// Dialogs made from the templates, as the tool makes them.
class LiveDialogTest : public testing::Test {
protected:
    // Loading the library registers the RichEdit20W class. Without it the main dialog could not be
    // created, since one of its controls would have an unknown class.
    static void SetUpTestSuite() { ASSERT_NE(LoadLibraryW(L"riched20.dll"), nullptr); }

    void TearDown() override
    {
        // Destroying the dialog also destroys its controls. The fixture remembers one handle, so a
        // test should create a single dialog.
        if (m_dialog)
            DestroyWindow(m_dialog);
    }

    HWND Create(int id)
    {
        const Bytes bytes = OwnResource(RT_DIALOG, MAKEINTRESOURCEW(id));
        // Windows gets the resource bytes directly, so this checks its reading of the template
        // independently of ParseDialogTemplate. The dialog is modeless, and the call returns
        // without waiting for a user.
        m_dialog = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data),
                                              nullptr, IgnoreMessages, 0);
        return m_dialog;
    }

    // Class and id of each child window, in creation order.
    std::vector<std::pair<std::string, int>> Children() const
    {
        std::vector<std::pair<std::string, int>> children;
        // Starts at the top of the z-order and moves down; the dialog manager places each new
        // control below the ones before it.
        for (HWND child = GetWindow(m_dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            wchar_t name[64] = {};
            GetClassNameW(child, name, 64);
            children.emplace_back(Utf8(name), GetDlgCtrlID(child));
        }
        return children;
    }

    std::vector<int> TabOrder() const
    {
        std::vector<int> order;
        // A null starting control asks for the first tab stop. The search wraps around at the end,
        // so coming back to it means the round is complete.
        HWND first = GetNextDlgTabItem(m_dialog, nullptr, FALSE);
        HWND item = first;
        do {
            order.push_back(GetDlgCtrlID(item));
            item = GetNextDlgTabItem(m_dialog, item, FALSE);
        } while (item && item != first && order.size() < 20);
        return order;
    }

    HWND m_dialog = nullptr;
};

TEST_F(LiveDialogTest, MainDialogControlsAndTabOrder)
{
    ASSERT_NE(Create(IDD_QUBRIX_DIALOG), nullptr);
    const std::vector<std::pair<std::string, int>> children = {
        {"Static", IDC_APPID_LABEL}, {"Edit", IDC_APPID},          {"Static", IDC_PATH_LABEL}, {"Edit", IDC_PATH},
        {"Button", IDC_BROWSE},      {"Static", IDC_LOG_LABEL},    {"RichEdit20W", IDC_LOG},   {"Button", IDC_PACK},
    };
    EXPECT_EQ(Children(), children);
    // The labels and the log are missing from this list because their styles lack WS_TABSTOP.
    EXPECT_EQ(TabOrder(), (std::vector<int>{IDC_APPID, IDC_PATH, IDC_BROWSE, IDC_PACK}));
    // The button itself answers with its dialog code, so this shows that the live control, not
    // just the template, is the default button.
    EXPECT_EQ(SendDlgItemMessageW(m_dialog, IDC_PACK, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON, DLGC_DEFPUSHBUTTON);
}

TEST_F(LiveDialogTest, AboutBoxShowsTheIcon)
{
    ASSERT_NE(Create(IDD_ABOUTBOX), nullptr);
    const std::vector<std::pair<std::string, int>> children = {
        {"Static", IDC_STATIC}, {"Static", IDC_STATIC}, {"Static", IDC_STATIC}, {"Button", IDOK},
    };
    EXPECT_EQ(Children(), children);
    EXPECT_EQ(TabOrder(), std::vector<int>{IDOK});
    // The first child is the icon control. A non-zero handle shows that Windows resolved the
    // ordinal in the template to an icon it could load, which comparing the template cannot show.
    EXPECT_NE(SendMessageW(GetWindow(m_dialog, GW_CHILD), STM_GETICON, 0, 0), 0);
}

} // namespace
