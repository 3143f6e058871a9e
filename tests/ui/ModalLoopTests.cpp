// The framework's modal loop against the system's own (DialogBoxParamW) as the oracle: the same
// dialog, the same events on its thread, the same outcome expected from each. Keys and clicks are
// real input through the system's input queue.
#include "Dialog.h"
#include "Driver.h"
#include "LoopDialogs.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

using namespace driver;

namespace {

class LoopThread;

// A window of a class of this program's own, registered with its first window.
HWND MakeWindow(const wchar_t* className, WNDPROC procedure, DWORD style, HWND parent, const RECT& place)
{
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = className;
    RegisterClassW(&windowClass);
    return CreateWindowExW(0, className, L"", style, place.left, place.top, place.right - place.left,
                           place.bottom - place.top, parent, nullptr, nullptr, nullptr);
}

// One way to run a dialog template modally over an owner window, on the calling thread.
struct ModalLoop {
    const char* name;
    void (*run)(UINT templateId, HWND owner, LoopThread& thread);
};

// A thread that runs the dialog with two edits in a modal loop, and runs the test's tasks inside
// that loop: each task is a message posted to a window of the thread's own.
class LoopThread {
public:
    explicit LoopThread(const ModalLoop& loop) : m_loop(loop), m_thread([this] { Main(); })
    {
        if (!Dialog(0))
            ADD_FAILURE() << "the dialog did not appear";
    }
    // Ends what a failed case left running: windows made by tasks are closed first, since one
    // that never validates may keep the loop from ever taking a posted message; then every
    // dialog is cancelled, the innermost first.
    ~LoopThread()
    {
        for (const HWND window : Made())
            SendMessageTimeoutW(window, WM_CLOSE, 0, 0, SMTO_NORMAL, 5000, nullptr);
        const std::vector<HWND> dialogs = Shown();
        for (auto dialog = dialogs.rbegin(); dialog != dialogs.rend(); ++dialog)
            PostMessageW(*dialog, WM_COMMAND, IDCANCEL, 0);
        m_thread.join();
    }
    LoopThread(const LoopThread&) = delete;
    LoopThread& operator=(const LoopThread&) = delete;

    // The level-th dialog shown on the thread (0 the one with two edits), once it is up.
    HWND Dialog(size_t level) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, kPatience, [&] { return m_shown.size() > level; });
        return m_shown.size() > level ? m_shown[level] : nullptr;
    }

    void Run(std::function<void()> task) const
    {
        PostMessageW(m_runner, kRunTask, reinterpret_cast<WPARAM>(new std::function<void()>(std::move(task))), 0);
    }
    // The same through a sent message, which reaches the thread while it holds posted ones.
    bool Send(std::function<void()> task) const
    {
        auto* sent = new std::function<void()>(std::move(task));
        DWORD_PTR result = 0;
        if (SendMessageTimeoutW(m_runner, kRunTask, reinterpret_cast<WPARAM>(sent), 0, SMTO_NORMAL, 5000, &result))
            return true;
        // Not handled in time: the thread may still run it, so it is left to leak.
        return false;
    }

    // On the thread: runs the template modally over the dialog with two edits, the same way.
    void RunOverTheDialog(UINT templateId) { m_loop.run(templateId, Dialog(0), *this); }
    // On the thread: a window for the thread to destroy at its end.
    void Keep(HWND window)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_made.push_back(window);
    }

    // Whether the loop of the dialog with two edits has returned.
    bool Ended(Timeout timeout) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_ended; });
    }
    // The WM_QUIT in the thread's queue after the loop returned, by its exit code.
    std::optional<WPARAM> QuitLeft() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_quitLeft;
    }

    // Called by the loops as each dialog comes up.
    void ShowUp(HWND dialog)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_shown.push_back(dialog);
        m_changed.notify_all();
    }

private:
    static constexpr UINT kRunTask = WM_APP + 7;

    static LRESULT CALLBACK RunnerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message != kRunTask)
            return DefWindowProcW(hwnd, message, wParam, lParam);
        const std::unique_ptr<std::function<void()>> task(reinterpret_cast<std::function<void()>*>(wParam));
        (*task)();
        return 0;
    }

    void Main()
    {
        m_runner = MakeWindow(L"LoopTestRunner", &RunnerProc, 0, HWND_MESSAGE, {});
        m_loop.run(IDD_TWO_EDITS, nullptr, *this);
        MSG quit;
        const bool quitLeft = PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
        for (const HWND window : Made())
            DestroyWindow(window);
        DestroyWindow(m_runner);
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_quitLeft = quitLeft ? std::optional<WPARAM>(quit.wParam) : std::nullopt;
        m_ended = true;
        m_made.clear();
        m_changed.notify_all();
    }

    std::vector<HWND> Shown() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_shown;
    }
    std::vector<HWND> Made() const
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_made;
    }

    const ModalLoop& m_loop;
    HWND m_runner = nullptr;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<HWND> m_shown;
    std::vector<HWND> m_made;
    bool m_ended = false;
    std::optional<WPARAM> m_quitLeft;
    std::thread m_thread;
};

class ShowingDialog : public CDialog {
public:
    ShowingDialog(UINT templateId, CWnd* parent, LoopThread& thread) : CDialog(templateId, parent), m_thread(thread) {}

protected:
    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        m_thread.ShowUp(m_hWnd);
        return TRUE;
    }

private:
    LoopThread& m_thread;
};

void RunFrameworkLoop(UINT templateId, HWND owner, LoopThread& thread)
{
    ShowingDialog dialog(templateId, CWnd::FromHandlePermanent(owner), thread);
    dialog.DoModal();
}

// A framework dialog whose posted messages the test holds, and the one that runs.
class HoldingDialog : public ShowingDialog {
public:
    using ShowingDialog::ShowingDialog;
    using ShowingDialog::HoldPostedMessages;
};
HoldingDialog* g_holding = nullptr;

void RunHoldingLoop(UINT templateId, HWND owner, LoopThread& thread)
{
    HoldingDialog dialog(templateId, CWnd::FromHandlePermanent(owner), thread);
    g_holding = &dialog;
    dialog.DoModal();
    g_holding = nullptr;
}

std::atomic<int> g_timerTicks{0};

void CALLBACK CountTick(HWND, UINT, UINT_PTR, DWORD)
{
    ++g_timerTicks;
}

INT_PTR CALLBACK SystemDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        reinterpret_cast<LoopThread*>(lParam)->ShowUp(dialog);
        return TRUE;
    }
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
    }
    return FALSE;
}

void RunSystemLoop(UINT templateId, HWND owner, LoopThread& thread)
{
    DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(templateId), owner, &SystemDialogProc,
                    reinterpret_cast<LPARAM>(&thread));
}

void PrintTo(const ModalLoop& loop, std::ostream* out)
{
    *out << loop.name;
}

const ModalLoop kLoops[] = {{"Framework", &RunFrameworkLoop}, {"System", &RunSystemLoop}};

// A window whose paint handler returns without validating, as some input-method windows do, so
// that it is always waiting to be painted.
std::atomic<int> g_paints{0};

LRESULT CALLBACK NeverValidatedProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PAINT) {
        ++g_paints;
        return 0;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

HWND FocusOnThreadOf(HWND window)
{
    GUITHREADINFO info = {};
    info.cbSize = sizeof(info);
    GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info);
    return info.hwndFocus;
}

class ModalLoopTest : public testing::TestWithParam<ModalLoop> {};

} // namespace

TEST_P(ModalLoopTest, AQuitEndsTheDialogAndIsLeftForTheCaller)
{
    const LoopThread loop(GetParam());
    loop.Run([] { PostQuitMessage(3); });
    ASSERT_TRUE(loop.Ended(5s));
    EXPECT_EQ(loop.QuitLeft(), std::optional<WPARAM>(3));
}

TEST_P(ModalLoopTest, AQuitEndsABoxOverTheDialogAndTheDialog)
{
    LoopThread loop(GetParam());
    loop.Run([&] { loop.RunOverTheDialog(IDD_BOX); });
    const HWND box = loop.Dialog(1);
    ASSERT_TRUE(box);
    EXPECT_EQ(GetWindow(box, GW_OWNER), loop.Dialog(0));
    EXPECT_TRUE(WaitUntil([&] { return !IsWindowEnabled(loop.Dialog(0)); }, 5s)) << "the box is modal";
    loop.Run([] { PostQuitMessage(4); });
    ASSERT_TRUE(loop.Ended(5s));
    EXPECT_EQ(loop.QuitLeft(), std::optional<WPARAM>(4));
}

TEST_P(ModalLoopTest, AWindowThatNeverValidatesKeepsNothingWaiting)
{
    LoopThread loop(GetParam());
    g_paints = 0;
    loop.Run([&] {
        loop.Keep(MakeWindow(L"NeverValidated", &NeverValidatedProc, WS_POPUP | WS_VISIBLE, nullptr, {700, 500, 900, 600}));
    });
    ASSERT_TRUE(WaitUntil([] { return g_paints > 100; }, 5s)) << "the window is painted again and again";
    PostMessageW(loop.Dialog(0), WM_COMMAND, IDCANCEL, 0);
    EXPECT_TRUE(loop.Ended(1s));
}

TEST_P(ModalLoopTest, ClicksAndKeysWhileTheThreadIsBusyGoInTheirOrder)
{
    // The focus is in the first edit; while the thread is busy the operator clicks and types.
    // What each key types comes before the input that followed the key: after the left arrow,
    // the second letter goes in front of the first.
    struct Case {
        const char* name;
        bool clickIntoTheSecond;
        std::vector<UINT> keys;
        const wchar_t* first;
        const wchar_t* second;
    };
    const Case cases[] = {
        {"a click into the second edit, then two letters", true, {'A', 'B'}, L"", L"ab"},
        {"a letter, the left arrow, a letter", false, {'A', VK_LEFT, 'B'}, L"ba", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the thread, which may still run the task when a failed case ends it.
        std::atomic<bool> busy{false};
        std::atomic<bool> done{false};
        const LoopThread loop(GetParam());
        const HWND dialog = loop.Dialog(0);
        const HWND first = GetDlgItem(dialog, IDC_FIRST);
        const HWND second = GetDlgItem(dialog, IDC_SECOND);
        ASSERT_TRUE(BringToFront(dialog));
        ASSERT_TRUE(WaitUntil([&] { return FocusOnThreadOf(dialog) == first; }, 5s));
        loop.Run([&] {
            busy = true;
            Sleep(1000);
            done = true;
        });
        ASSERT_TRUE(WaitUntil([&] { return busy.load(); }, 5s));
        if (c.clickIntoTheSecond) {
            ASSERT_TRUE(ClickWithMouse(second));
        }
        for (const UINT key : c.keys)
            ASSERT_TRUE(PressKeys(dialog, {key}));
        ASSERT_FALSE(done) << "the input came while the thread was busy";
        WaitUntil([&] { return WindowText(first) == c.first && WindowText(second) == c.second; }, 5s);
        EXPECT_EQ(WindowText(first), CString(c.first));
        EXPECT_EQ(WindowText(second), CString(c.second));
    }
}

TEST(FrameworkLoopTest, PostedMessagesThatTheDialogHoldsWaitWhileInputTimersAndSentMessagesGoOn)
{
    const ModalLoop holding{"Framework holding", &RunHoldingLoop};
    std::atomic<int> posted{0};
    std::atomic<int> postedInOrder{0};
    std::atomic<bool> held{false};
    const LoopThread loop(holding);
    const HWND dialog = loop.Dialog(0);
    const HWND first = GetDlgItem(dialog, IDC_FIRST);
    ASSERT_TRUE(BringToFront(dialog));
    ASSERT_TRUE(WaitUntil([&] { return FocusOnThreadOf(dialog) == first; }, 5s));
    // As the dialog holds them: from a handler that its loop calls. A loop that waits for messages
    // goes on waiting for a posted one after a sent message.
    loop.Run([&] {
        g_holding->HoldPostedMessages(true);
        held = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return held.load(); }, 5s));
    for (int i = 1; i <= 3; ++i) {
        loop.Run([&, i] {
            if (++posted == i)
                ++postedInOrder;
        });
    }
    // Between the two timer messages lie others that may be posted, as a scroll bar's.
    ASSERT_TRUE(PostMessageW(dialog, WM_VSCROLL, SB_LINEDOWN, 0));
    g_timerTicks = 0;
    UINT_PTR timer = 0;
    ASSERT_TRUE(loop.Send([&] { timer = SetTimer(nullptr, 0, 10, &CountTick); }));
    EXPECT_TRUE(WaitUntil([] { return g_timerTicks >= 3; }, 5s)) << "timers go on";
    ASSERT_TRUE(PressKeys(dialog, {'A'}));
    EXPECT_TRUE(WaitUntil([&] { return WindowText(first) == L"a"; }, 5s)) << "and so does input";
    Sleep(100);
    EXPECT_EQ(posted, 0) << "the posted messages wait";
    bool scrollWaits = false;
    ASSERT_TRUE(loop.Send([&] {
        MSG scroll;
        scrollWaits = PeekMessageW(&scroll, dialog, WM_VSCROLL, WM_VSCROLL, PM_NOREMOVE) != FALSE;
    }));
    EXPECT_TRUE(scrollWaits) << "a posted scroll message is no timer's";

    ASSERT_TRUE(loop.Send([&] {
        KillTimer(nullptr, timer);
        g_holding->HoldPostedMessages(false);
    }));
    EXPECT_TRUE(WaitUntil([&] { return posted == 3; }, 5s)) << "let go, they come";
    EXPECT_EQ(postedInOrder, 3) << "in the order they were posted";
}

INSTANTIATE_TEST_SUITE_P(BothLoops, ModalLoopTest, testing::ValuesIn(kLoops),
                         [](const testing::TestParamInfo<ModalLoop>& info) { return std::string(info.param.name); });
