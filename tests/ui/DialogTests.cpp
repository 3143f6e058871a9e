// The main dialog created in this test's own process, on a thread of its own, so that the test
// can hand it what only a process's own handles can carry: a dropped-files block from the shell.
// Calls to FlashWindowEx and ChangeWindowMessageFilterEx are caught, and SystemParametersInfoW's
// answer on high contrast is chosen, by pointing this program's imports of them elsewhere.
#include "QubrixDlg.h"

#include "ComPtr.h"
#include "Driver.h"
#include "FailingWorkerStarters.h"
#include "Locations.h"
#include "RichEditDropTargets.h"
#include "Settings.h"
#include "TestSupport.h"
#include "resource.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <ole2.h>
#include <shlobj.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

using namespace testing_support;
using namespace driver;

namespace {

// Runs the dialog modally on its own thread, set up as the application sets up its own: OLE
// ready, the rich edit loaded, the dialog the application's main window.
class DialogThread {
public:
    // beforeTheDialog runs on the dialog's thread before the dialog is made.
    explicit DialogThread(WorkerStarter startWorker = StartWorkerThread, std::function<void()> beforeTheDialog = {},
                          LogPaneBound logBound = kLogPaneBound)
        : m_thread([startWorker, beforeTheDialog, logBound] {
              OleInitialize(nullptr);
              AfxInitRichEdit2();
              if (beforeTheDialog)
                  beforeTheDialog();
              {
                  CWinApp app;
                  app.InitApplication(GetModuleHandleW(nullptr));
                  CqubrixDlg dialog(nullptr, startWorker, logBound);
                  app.m_pMainWnd = &dialog;
                  dialog.DoModal();
              }
              OleUninitialize();
          }),
          m_window(GetCurrentProcessId())
    {
    }
    ~DialogThread()
    {
        // A box that a failed check left open would keep the dialog's modal loop from ending.
        for (const MessageBoxInfo& box : m_window.OpenBoxes())
            PostMessageW(box.hwnd, WM_CLOSE, 0, 0);
        PostMessageW(m_window.Handle(), WM_COMMAND, IDCANCEL, 0);
        m_thread.join();
    }
    DialogThread(const DialogThread&) = delete;
    DialogThread& operator=(const DialogThread&) = delete;

    const ToolWindow& Window() const { return m_window; }

private:
    std::thread m_thread;
    ToolWindow m_window;
};

// A shell drop of these paths, as Explorer builds it: a DROPFILES header and a double-null
// terminated list of wide paths in one movable global block, which the receiver frees.
HDROP MakeDrop(const std::vector<CString>& paths)
{
    std::wstring list;
    for (const CString& path : paths)
        list.append(path.GetString(), static_cast<size_t>(path.GetLength()) + 1);
    list += L'\0';
    const size_t listBytes = list.size() * sizeof(wchar_t);
    const HGLOBAL block = GlobalAlloc(GHND, sizeof(DROPFILES) + listBytes);
    auto* header = static_cast<DROPFILES*>(GlobalLock(block));
    header->pFiles = sizeof(DROPFILES);
    header->pt = {40, 40};
    header->fNC = FALSE;
    header->fWide = TRUE;
    std::memcpy(reinterpret_cast<BYTE*>(header) + sizeof(DROPFILES), list.data(), listBytes);
    GlobalUnlock(block);
    return static_cast<HDROP>(block);
}

// Drops the paths on the dialog; returns whether the dialog freed the block.
bool Drop(const ToolWindow& window, const std::vector<CString>& paths)
{
    const HDROP drop = MakeDrop(paths);
    SendMessageW(window.Handle(), WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0);
    return GlobalSize(drop) == 0;
}

// A shortcut file as the shell saves one, aimed at a path or at a shell object by its item list.
void SaveShortcut(const CString& file, const wchar_t* targetPath, PCIDLIST_ABSOLUTE targetItem = nullptr)
{
    const UniqueComInitialization com(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ComPtr<IShellLinkW> link;
    ComPtr<IPersistFile> persist;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.PutVoid())) ||
        FAILED(targetItem ? link->SetIDList(targetItem) : link->SetPath(targetPath)) ||
        FAILED(link->QueryInterface(IID_IPersistFile, persist.PutVoid())) || FAILED(persist->Save(file, TRUE)))
        throw std::runtime_error("cannot save the shortcut " + Utf8(file));
}

// Points this program's import of a system function at a replacement while in scope.
class ImportReplacement {
public:
    ImportReplacement(const char* library, const char* function, void* replacement)
    {
        auto* image = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
        const auto* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(
            image + reinterpret_cast<const IMAGE_DOS_HEADER*>(image)->e_lfanew);
        const IMAGE_DATA_DIRECTORY& imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
        for (auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(image + imports.VirtualAddress); entry->Name; ++entry) {
            if (_stricmp(reinterpret_cast<const char*>(image + entry->Name), library) != 0)
                continue;
            auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(image + entry->OriginalFirstThunk);
            auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(image + entry->FirstThunk);
            for (; names->u1.AddressOfData; ++names, ++slots) {
                if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                    continue;
                const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(image + names->u1.AddressOfData);
                if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0)
                    m_slot = reinterpret_cast<void**>(&slots->u1.Function);
            }
        }
        if (!m_slot)
            throw std::runtime_error(std::string("this program does not import ") + function);
        m_original = Exchange(replacement);
    }
    ~ImportReplacement() { Exchange(m_original); }
    ImportReplacement(const ImportReplacement&) = delete;
    ImportReplacement& operator=(const ImportReplacement&) = delete;

private:
    void* Exchange(void* value)
    {
        DWORD protection = 0;
        VirtualProtect(m_slot, sizeof(void*), PAGE_READWRITE, &protection);
        void* const old = *m_slot;
        *m_slot = value;
        VirtualProtect(m_slot, sizeof(void*), protection, &protection);
        return old;
    }

    void** m_slot = nullptr;
    void* m_original = nullptr;
};

BOOL CALLBACK FindListView(HWND child, LPARAM found)
{
    if (ClassName(child) != L"SysListView32")
        return TRUE;
    *reinterpret_cast<HWND*>(found) = child;
    return FALSE;
}

// What the folder picker lists, that is what the folder it shows holds.
std::vector<CString> PickerItems(HWND picker)
{
    HWND list = nullptr;
    EnumChildWindows(picker, &FindListView, reinterpret_cast<LPARAM>(&list));
    std::vector<CString> items;
    const int count = list ? static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)) : 0;
    for (int i = 0; i < count; ++i) {
        wchar_t name[MAX_PATH] = {};
        LVITEMW item = {};
        item.iSubItem = 0;
        item.pszText = name;
        item.cchTextMax = MAX_PATH;
        SendMessageW(list, LVM_GETITEMTEXTW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
        items.push_back(name);
    }
    return items;
}

std::mutex g_flashLock;
std::vector<FLASHWINFO> g_flashes;

BOOL WINAPI RecordFlash(PFLASHWINFO info)
{
    const std::lock_guard<std::mutex> lock(g_flashLock);
    g_flashes.push_back(*info);
    return TRUE;
}

std::vector<FLASHWINFO> TakeFlashes()
{
    const std::lock_guard<std::mutex> lock(g_flashLock);
    return std::exchange(g_flashes, {});
}

// The system's own function, whatever this program's import of it points at.
template <typename Function>
Function SystemFunction(const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

std::mutex g_filterLock;
struct FilterChange {
    HWND window;
    UINT message;
    DWORD action;
};
std::vector<FilterChange> g_filterChanges;

BOOL WINAPI RecordFilterChange(HWND window, UINT message, DWORD action, PCHANGEFILTERSTRUCT details)
{
    {
        const std::lock_guard<std::mutex> lock(g_filterLock);
        g_filterChanges.push_back({window, message, action});
    }
    return SystemFunction<decltype(&ChangeWindowMessageFilterEx)>("ChangeWindowMessageFilterEx")(window, message, action,
                                                                                                 details);
}

// What SystemParametersInfoW answers on high contrast; everything else it asks the system.
std::atomic<bool> g_highContrast{false};

BOOL WINAPI AnswerHighContrast(UINT action, UINT size, void* value, UINT flags)
{
    if (action == SPI_GETHIGHCONTRAST) {
        auto* contrast = static_cast<HIGHCONTRASTW*>(value);
        contrast->dwFlags = g_highContrast ? HCF_HIGHCONTRASTON | HCF_AVAILABLE : HCF_AVAILABLE;
        contrast->lpszDefaultScheme = nullptr;
        return TRUE;
    }
    return SystemFunction<decltype(&SystemParametersInfoW)>("SystemParametersInfoW")(action, size, value, flags);
}

// Sets the theme's window and text colours, as a theme would, and puts the old ones back after.
class SystemColors {
public:
    SystemColors(COLORREF window, COLORREF text) : m_window(GetSysColor(COLOR_WINDOW)), m_text(GetSysColor(COLOR_WINDOWTEXT))
    {
        Set(window, text);
    }
    ~SystemColors() { Set(m_window, m_text); }
    SystemColors(const SystemColors&) = delete;
    SystemColors& operator=(const SystemColors&) = delete;

    static void Set(COLORREF window, COLORREF text)
    {
        const INT elements[] = {COLOR_WINDOW, COLOR_WINDOWTEXT};
        const COLORREF colors[] = {window, text};
        SetSysColors(2, elements, colors);
    }

private:
    COLORREF m_window;
    COLORREF m_text;
};

// The colour the log pane shows near its lower right corner, below the dialog's few lines.
COLORREF PaneBackground(const ToolWindow& window)
{
    const HWND pane = window.Item(IDC_LOG);
    RedrawWindow(pane, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    RECT client = {};
    GetClientRect(pane, &client);
    const HDC dc = GetDC(pane);
    const COLORREF color = GetPixel(dc, client.right - 6, client.bottom - 6);
    ReleaseDC(pane, dc);
    return color;
}

bool ShowsBackground(const ToolWindow& window, COLORREF expected)
{
    return WaitUntil([&] { return PaneBackground(window) == expected; }, 5s);
}

// Asked by a message to the pane, on the dialog's thread, whether a drop target is still
// registered there.
const UINT kAskForDropTarget = RegisterWindowMessageW(L"QubrixTest.AskForDropTarget");
std::atomic<HRESULT> g_paneRevocation{E_FAIL};

LRESULT CALLBACK RevokeWhenAsked(int code, WPARAM wParam, LPARAM lParam)
{
    const auto* call = reinterpret_cast<const CWPRETSTRUCT*>(lParam);
    if (code == HC_ACTION && call->message == kAskForDropTarget)
        g_paneRevocation = RevokeDragDrop(call->hwnd);
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// The log pane's text length at its last paint, seen by a window procedure placed in front of it.
std::atomic<int> g_paintedLength{-1};
WNDPROC g_logPaneProc = nullptr;

LRESULT CALLBACK PaintWatchingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PAINT)
        g_paintedLength = GetWindowTextLengthW(hwnd);
    return CallWindowProcW(g_logPaneProc, hwnd, message, wParam, lParam);
}

class DialogTest : public testing::Test {
protected:
    void SetUp() override
    {
        DeleteFileW(GetSettingsPath());
        MakeDirectories(m_games / L"game\\bin");
        MakeDirectories(m_games / L"other game");
        WriteBytes(m_games / L"game\\bin\\Game.exe", "MZ game");
        WriteBytes(m_games / L"other game\\readme.txt", "text");
    }
    void TearDown() override
    {
        DeleteFileW(GetSettingsPath());
        DeleteFileW(GetToolDirectory() + L"\\7z.exe");
        DeleteFileW(GetToolDirectory() + L"\\fake7z.script");
    }

    TempDir m_games{L"games 游戏"};
};

} // namespace

TEST_F(DialogTest, DroppedFolderOrFileBecomesTheGameDirectoryAsBrowseWouldMakeIt)
{
    struct Case {
        const char* name;
        std::vector<CString> dropped;
        const wchar_t* chosen;
    };
    const Case cases[] = {
        {"a folder", {m_games / L"game\\bin"}, L"game\\bin"},
        {"a file stands for its folder", {m_games / L"game\\bin\\Game.exe"}, L"game\\bin"},
        {"of several items the first", {m_games / L"other game", m_games / L"game\\bin\\Game.exe"}, L"other game"},
        {"the first a file, then a folder", {m_games / L"other game\\readme.txt", m_games / L"game"}, L"other game"},
        {"a shortcut to a folder, its target", {m_games / L"desktop\\Other.lnk"}, L"other game"},
        {"a shortcut to a file, the target's folder", {m_games / L"desktop\\Game.LNK"}, L"game\\bin"},
    };
    MakeDirectories(m_games / L"desktop");
    SaveShortcut(m_games / L"desktop\\Other.lnk", m_games / L"other game");
    SaveShortcut(m_games / L"desktop\\Game.LNK", m_games / L"game\\bin\\Game.exe");
    const DialogThread dialog;
    const ToolWindow& window = dialog.Window();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteFileW(GetSettingsPath());
        window.SetText(IDC_APPID, L" 480\t");
        EXPECT_TRUE(Drop(window, c.dropped)) << "the dialog frees the block";
        const CString chosen = m_games / c.chosen;
        EXPECT_EQ(window.Text(IDC_PATH), chosen);
        EXPECT_EQ(ReadSetting(L"appid"), CString(L"480"));
        EXPECT_EQ(ReadSetting(L"path"), chosen);
    }
    EXPECT_EQ(window.Text(IDC_APPID), CString(L" 480\t")) << "the AppID edit keeps what was typed";

    // Browse then starts in the dropped folder, which the dialog has kept.
    ASSERT_TRUE(Drop(window, {m_games / L"game"}));
    window.Click(IDC_BROWSE);
    const MessageBoxInfo picker = window.WaitForBox();
    ASSERT_TRUE(picker);
    EXPECT_TRUE(WaitUntil([&] { return PickerItems(picker.hwnd) == std::vector<CString>{L"bin"}; }));
    AnswerBox(picker, IDCANCEL);
    ASSERT_TRUE(WaitUntil([&] { return window.OpenBoxes().empty(); }));
}

TEST_F(DialogTest, DropOfNothingUsableChangesNothing)
{
    const DialogThread dialog;
    const ToolWindow& window = dialog.Window();
    window.SetText(IDC_APPID, L"480");
    ASSERT_TRUE(Drop(window, {m_games / L"game"}));
    DeleteFileW(GetSettingsPath());

    // Shortcuts that name no folder, on a desktop that must not become the game directory either.
    const CString desktop = m_games / L"desktop";
    MakeDirectories(desktop);
    WriteBytes(m_games / L"other game\\Moved.exe", "MZ");
    SaveShortcut(desktop + L"\\Moved.lnk", m_games / L"other game\\Moved.exe");
    DeleteFileW(m_games / L"other game\\Moved.exe");
    PIDLIST_ABSOLUTE computer = nullptr;
    ASSERT_HRESULT_SUCCEEDED(SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &computer));
    SaveShortcut(desktop + L"\\Computer.lnk", nullptr, computer);
    CoTaskMemFree(computer);
    WriteBytes(desktop + L"\\Broken.lnk", "not a shortcut");
    // Internet shortcuts as Steam puts them on the Desktop, and one to a folder's address.
    const std::string internetShortcut = "[{000214A0-0000-0000-C000-000000000046}]\r\nProp3=19,0\r\n[InternetShortcut]\r\n"
                                         "IDList=\r\nIconIndex=0\r\nURL=";
    WriteBytes(desktop + L"\\Dota 2.url", internetShortcut + "steam://rungameid/570\r\n");
    CString folderAddress = L"file:///" + m_games / L"other game";
    folderAddress.Replace(L'\\', L'/');
    WriteBytes(desktop + L"\\Other.URL", internetShortcut + Ansi(folderAddress) + "\r\n");

    for (const std::vector<CString>& dropped :
         {std::vector<CString>{}, std::vector<CString>{m_games / L"gone"}, std::vector<CString>{m_games / L"gone\\Game.exe"},
          std::vector<CString>{desktop + L"\\Moved.lnk"}, std::vector<CString>{desktop + L"\\Computer.lnk"},
          std::vector<CString>{desktop + L"\\Broken.lnk"}, std::vector<CString>{desktop + L"\\Dota 2.url"},
          std::vector<CString>{desktop + L"\\Other.URL"}}) {
        SCOPED_TRACE(dropped.empty() ? std::string("nothing") : Utf8(dropped.front()));
        EXPECT_TRUE(Drop(window, dropped));
        EXPECT_EQ(window.Text(IDC_PATH), m_games / L"game");
        EXPECT_FALSE(Exists(GetSettingsPath())) << "nothing is saved";
    }
}

TEST_F(DialogTest, TheLogPaneLeavesDropsToTheDialog)
{
    UniqueResource<HHOOK, &UnhookWindowsHookEx> hook;
    std::unique_ptr<RichEditDropTargets> asOnWindows;
    const DialogThread dialog(StartWorkerThread, [&] {
        asOnWindows = std::make_unique<RichEditDropTargets>();
        hook.Reset(SetWindowsHookExW(WH_CALLWNDPROCRET, &RevokeWhenAsked, nullptr, GetCurrentThreadId()));
    });
    ASSERT_EQ(RichEditDropTargets::LastRegistration(), S_OK) << "the pane was made a drop target as it was created";
    SendMessageW(dialog.Window().Item(IDC_LOG), kAskForDropTarget, 0, 0);
    EXPECT_EQ(g_paneRevocation.load(), DRAGDROP_E_NOTREGISTERED) << "no drop target is left on the pane";
}

TEST_F(DialogTest, DropWhileBusyIsIgnored)
{
    const CString release = m_games / L"release";
    InstallFakeArchiver(GetToolDirectory(), "out working\\n\nwaitfile " + Utf8(release) + "\nexit 1\n");
    const DialogThread dialog;
    const ToolWindow& window = dialog.Window();
    window.SetText(IDC_APPID, L"480");
    window.SetText(IDC_PATH, m_games / L"game");
    window.Click(IDC_PACK);
    ASSERT_TRUE(window.WaitForLogLine(L"working"));

    EXPECT_TRUE(Drop(window, {m_games / L"other game"})) << "the dialog frees the block";
    EXPECT_EQ(window.Text(IDC_PATH), m_games / L"game");
    EXPECT_EQ(ReadSetting(L"path"), m_games / L"game") << "as Pack saved it";

    WriteBytes(release, "go");
    ASSERT_TRUE(WaitUntil([&] { return window.IsEnabled(IDC_PACK); }));
    ASSERT_TRUE(Drop(window, {m_games / L"other game"}));
    EXPECT_EQ(window.Text(IDC_PATH), m_games / L"other game") << "idle again, the dialog takes drops";
}

TEST_F(DialogTest, EndOfJobFlashesTheTaskbarButtonOnlyWhileTheDialogIsBehind)
{
    const ImportReplacement flash("user32.dll", "FlashWindowEx", reinterpret_cast<void*>(&RecordFlash));
    InstallFakeArchiver(GetToolDirectory(), "exit 1\n");
    const DialogThread dialog;
    const ToolWindow& window = dialog.Window();
    window.SetText(IDC_APPID, L"480");
    window.SetText(IDC_PATH, m_games / L"game");
    int jobs = 0;
    const auto runJobWith = [&](HWND inFront) {
        SetForegroundWindow(inFront);
        if (!WaitUntil([&] { return GetForegroundWindow() == inFront; }))
            return false;
        window.Click(IDC_PACK);
        ++jobs;
        return WaitUntil([&] {
            int ended = 0;
            for (const CString& line : window.LogLines())
                ended += line == L"[失败] 打包未成功，7z 退出码: 1";
            return ended == jobs && window.IsEnabled(IDC_PACK);
        });
    };

    ASSERT_TRUE(runJobWith(window.Handle()));
    EXPECT_EQ(TakeFlashes().size(), 0u) << "the dialog is in front";

    window.SysCommand(IDM_ABOUTBOX);
    const MessageBoxInfo about = window.WaitForBox();
    ASSERT_TRUE(about);
    ASSERT_TRUE(runJobWith(about.hwnd));
    EXPECT_EQ(TakeFlashes().size(), 0u) << "the dialog's own About box is in front";
    AnswerBox(about);
    ASSERT_TRUE(WaitUntil([&] { return window.OpenBoxes().empty(); }));

    const OtherWindow other;
    ASSERT_TRUE(runJobWith(other.Handle()));
    const std::vector<FLASHWINFO> flashes = TakeFlashes();
    ASSERT_EQ(flashes.size(), 1u) << "another window is in front";
    EXPECT_EQ(flashes[0].cbSize, sizeof(FLASHWINFO));
    EXPECT_EQ(flashes[0].hwnd, window.Handle());
    EXPECT_EQ(flashes[0].dwFlags, static_cast<DWORD>(FLASHW_TRAY | FLASHW_TIMERNOFG));
}

TEST_F(DialogTest, TheLastLinesOfEachFloodArePaintedAtOnce)
{
    // During a flood the pane leaves most batches for a later one to paint; when the archiver
    // then pauses, the lines that came last must be on the screen all the same. Three floods, so
    // that the last batch of each one falls within the interval between paints at least once.
    constexpr int kFloods = 3;
    const auto number = [](int flood) { return CString(std::to_wstring(flood).c_str()); };
    const auto release = [&](int flood) { return m_games / (L"go " + number(flood)); };
    std::string script;
    for (int flood = 1; flood <= kFloods; ++flood)
        script += "flood 4000 60\nout mark " + Utf8(number(flood)) + "\\r\\n\nwaitfile " + Utf8(release(flood)) + "\n";
    InstallFakeArchiver(GetToolDirectory(), script + "exit 1\n");
    const DialogThread dialog;
    const ToolWindow& window = dialog.Window();
    const HWND pane = window.Item(IDC_LOG);
    g_paintedLength = -1;
    g_logPaneProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(pane, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PaintWatchingProc)));
    window.SetText(IDC_APPID, L"480");
    window.SetText(IDC_PATH, m_games / L"game");
    window.Click(IDC_PACK);
    for (int flood = 1; flood <= kFloods; ++flood) {
        SCOPED_TRACE("flood " + std::to_string(flood));
        const CString mark = L"mark " + number(flood);
        // The mark may come cut in two where a read of the output ended.
        ASSERT_TRUE(WaitUntil([&] {
            CString text = window.LogText();
            text.Replace(L"\r\n", L"");
            return text.Find(mark) >= 0;
        }, 60s));
        // Whatever the pane is still to paint would show within a few of its intervals.
        Sleep(300);
        EXPECT_EQ(g_paintedLength.load(), static_cast<int>(window.LogText().GetLength()))
            << "the pane's last paint showed all of its lines";
        WriteBytes(release(flood), "go");
    }
    EXPECT_TRUE(WaitUntil([&] { return window.IsEnabled(IDC_PACK); }, 60s));
    SetWindowLongPtrW(pane, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(g_logPaneProc));
}

TEST_F(DialogTest, LetsInWhatExplorerSendsWhenRunAsAdministrator)
{
    // Wine has no integrity levels, so it cannot show a drop from Explorer being refused; what it
    // shows is which messages the dialog lets in, and that drops still arrive.
    const ImportReplacement filter("user32.dll", "ChangeWindowMessageFilterEx", reinterpret_cast<void*>(&RecordFilterChange));
    const DialogThread dialog;
    const ToolWindow& window = dialog.Window();
    std::vector<UINT> allowed;
    {
        const std::lock_guard<std::mutex> lock(g_filterLock);
        for (const FilterChange& change : std::exchange(g_filterChanges, {})) {
            EXPECT_EQ(change.window, window.Handle());
            EXPECT_EQ(change.action, static_cast<DWORD>(MSGFLT_ALLOW));
            allowed.push_back(change.message);
        }
    }
    const UINT copyGlobalData = 0x0049;
    EXPECT_EQ(allowed, (std::vector<UINT>{WM_DROPFILES, WM_COPYDATA, copyGlobalData,
                                          RegisterWindowMessageW(L"TaskbarButtonCreated")}));
    ASSERT_TRUE(Drop(window, {m_games / L"game"}));
    EXPECT_EQ(window.Text(IDC_PATH), m_games / L"game");
}

TEST_F(DialogTest, LogPaneTakesTheThemesColoursWhileHighContrastIsOn)
{
    // Wine keeps high contrast off and refuses to turn it on, so this program answers the
    // dialog's question about it; the theme's colours are the system's own, set for the test.
    const ImportReplacement contrast("user32.dll", "SystemParametersInfoW", reinterpret_cast<void*>(&AnswerHighContrast));
    const COLORREF grey = RGB(250, 250, 250);
    const COLORREF black = RGB(0, 0, 0);
    const COLORREF navy = RGB(0, 0, 128);
    const SystemColors dark(black, RGB(255, 255, 255));
    g_highContrast = false;
    {
        const DialogThread dialog;
        const ToolWindow& window = dialog.Window();
        EXPECT_TRUE(ShowsBackground(window, grey)) << "without high contrast the pane keeps its own grey";

        g_highContrast = true;
        SendMessageW(window.Handle(), WM_SETTINGCHANGE, SPI_SETHIGHCONTRAST, 0);
        EXPECT_TRUE(ShowsBackground(window, black)) << "high contrast turned on";
        g_highContrast = false;
        SendMessageW(window.Handle(), WM_SETTINGCHANGE, SPI_SETHIGHCONTRAST, 0);
        EXPECT_TRUE(ShowsBackground(window, grey)) << "and off again";

        // Windows also tells of the new colours, which may come first.
        g_highContrast = true;
        SystemColors::Set(navy, RGB(255, 255, 0));
        EXPECT_TRUE(ShowsBackground(window, navy)) << "new system colours while high contrast is on";
    }
    g_highContrast = true;
    const DialogThread dialog;
    EXPECT_TRUE(ShowsBackground(dialog.Window(), navy)) << "high contrast on at start";
    g_highContrast = false;
}

TEST_F(DialogTest, AWorkerThatCannotStartEndsInTheErrorLineAndIdle)
{
    for (const FailingWorkerStarter& c : FailingWorkerStarters()) {
        SCOPED_TRACE(c.name);
        const DialogThread dialog(c.start);
        const ToolWindow& window = dialog.Window();
        window.SetText(IDC_APPID, L"480");
        window.SetText(IDC_PATH, m_games / L"game");
        window.Click(IDC_PACK);
        ASSERT_TRUE(window.WaitForLogLine(L"[错误] 无法启动打包线程。"));
        const std::vector<CString> lines = window.LogLines();
        EXPECT_EQ(std::vector<CString>(lines.end() - 3, lines.end()),
                  (std::vector<CString>{CString(L'-', 40), L"[信息] AppID: 480", L"[错误] 无法启动打包线程。"}));
        EXPECT_TRUE(window.IsEnabled(IDC_PACK));
        EXPECT_TRUE(window.IsEnabled(IDC_BROWSE));
        EXPECT_TRUE(window.IsEnabled(IDC_APPID));
        EXPECT_EQ(window.Focus(), window.Item(IDC_APPID)) << "the focus is back where it was before Pack";
    }
}

TEST_F(DialogTest, ThePaneMadeAnewWhileTheDialogIsInactiveGetsTheFocusBackThatThePaneHad)
{
    // A bound of 200 lines, down to 50: the job's 400 lines make the pane anew while another
    // window is in front; the dialog, activated again, gives the focus back where it was.
    constexpr LogPaneBound kSmall{200, 1000000, 50, 1000000};
    struct Case {
        const char* name;
        int focused;  // where the operator left the focus during the job
    };
    const Case cases[] = {
        {"on the log pane, where the job put it", IDC_LOG},
        {"on the game directory's edit", IDC_PATH},
    };
    const CString go = m_games / L"go";
    const CString release = m_games / L"release";
    InstallFakeArchiver(GetToolDirectory(), "waitfile " + Utf8(go) + "\nflood 400 60\nout last\\r\\n\nwaitfile " + Utf8(release) +
                                                "\nexit 1\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteFileW(go);
        DeleteFileW(release);
        const DialogThread dialog(StartWorkerThread, {}, kSmall);
        const ToolWindow& window = dialog.Window();
        window.SetText(IDC_APPID, L"480");
        window.SetText(IDC_PATH, m_games / L"game");
        ASSERT_TRUE(BringToFront(window.Handle()));
        window.Click(IDC_PACK);
        ASSERT_TRUE(WaitUntil([&] { return !window.IsEnabled(IDC_PACK) && window.Focus() == window.Item(IDC_LOG); }));
        if (c.focused != IDC_LOG) {
            ASSERT_TRUE(window.ClickWithMouse(c.focused));
            ASSERT_TRUE(WaitUntil([&] { return window.Focus() == window.Item(c.focused); }));
        }
        const HWND first = window.Item(IDC_LOG);
        const OtherWindow other;
        ASSERT_TRUE(BringToFront(other.Handle()));
        WriteBytes(go, "go");
        // The flood's end may reach the shown pane while the new one still fills.
        ASSERT_TRUE(WaitUntil([&] {
            const std::vector<CString> lines = window.LogLines();
            return window.Item(IDC_LOG) != first && !lines.empty() && lines.back() == L"last" &&
                   lines.front().Find(L"[信息] 日志过长，已删除较早的 ") == 0;
        })) << "the pane was made anew and shows the flood's end";
        ASSERT_TRUE(BringToFront(window.Handle()));
        EXPECT_TRUE(WaitUntil([&] { return window.Focus() == window.Item(c.focused); }, 5s))
            << "the focus is on " << Utf8(ClassName(window.Focus()));
        WriteBytes(release, "go");
        ASSERT_TRUE(WaitUntil([&] { return window.IsEnabled(IDC_PACK); }));
    }
}
