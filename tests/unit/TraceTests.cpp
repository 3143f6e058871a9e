// The trace reaches whoever reads debug output (a debugger, DebugView), and a failed settings
// write leaves it. The other traced calls are not made to fail here: Explorer and the rich edit
// library would need the system's own files changed, and ResumeThread and SetHandleInformation
// fail only on handles that the tool itself gets wrong.
#include "Trace.h"

#include "Locations.h"
#include "Settings.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

using namespace testing_support;

namespace {

#ifndef DBG_PRINTEXCEPTION_WIDE_C
#define DBG_PRINTEXCEPTION_WIDE_C 0x4001000AL
#endif

// OutputDebugString raises an exception that a debugger would take; a vectored handler of this
// process sees it first and keeps the text, as the debugger would show it.
class DebugOutputRecorder {
public:
    DebugOutputRecorder()
    {
        s_lines = &m_lines;
        m_handler = AddVectoredExceptionHandler(1, &Record);
    }
    ~DebugOutputRecorder()
    {
        RemoveVectoredExceptionHandler(m_handler);
        s_lines = nullptr;
    }
    DebugOutputRecorder(const DebugOutputRecorder&) = delete;
    DebugOutputRecorder& operator=(const DebugOutputRecorder&) = delete;

    const std::vector<std::string>& Lines() const { return m_lines; }

private:
    static LONG CALLBACK Record(EXCEPTION_POINTERS* exception)
    {
        const EXCEPTION_RECORD& record = *exception->ExceptionRecord;
        if (record.ExceptionCode == DBG_PRINTEXCEPTION_WIDE_C && record.NumberParameters >= 2) {
            s_lines->push_back(Utf8(reinterpret_cast<const wchar_t*>(record.ExceptionInformation[1])));
            return EXCEPTION_CONTINUE_EXECUTION;
        }
        if (record.ExceptionCode == DBG_PRINTEXCEPTION_C && record.NumberParameters >= 2) {
            s_lines->push_back(reinterpret_cast<const char*>(record.ExceptionInformation[1]));
            return EXCEPTION_CONTINUE_EXECUTION;
        }
        return EXCEPTION_CONTINUE_SEARCH;
    }

    static inline std::vector<std::string>* s_lines = nullptr;
    std::vector<std::string> m_lines;
    void* m_handler = nullptr;
};

} // namespace

TEST(TraceTest, NamesTheCallAndItsError)
{
    const DebugOutputRecorder debugOutput;
    SetLastError(ERROR_ACCESS_DENIED);
    TraceLastError(L"ResumeThread");
    TraceFailure(L"ShellExecuteW explorer.exe", 2);
    EXPECT_EQ(debugOutput.Lines(), (std::vector<std::string>{"qubrix: ResumeThread failed, error 5\n",
                                                             "qubrix: ShellExecuteW explorer.exe failed, error 2\n"}));
}

TEST(TraceTest, SettingsThatCannotBeWrittenLeaveATrace)
{
    // A directory of the settings file's name takes no setting.
    MakeDirectories(GetSettingsPath());
    const DebugOutputRecorder debugOutput;
    SaveSettings(L"480", L"C:\\Games\\Foo");
    RemoveTree(GetSettingsPath());
    size_t writes = 0;
    for (const std::string& line : debugOutput.Lines())
        writes += line.rfind("qubrix: WritePrivateProfileStringW qubrix.ini failed, error ", 0) == 0;
    EXPECT_EQ(writes, 2u) << "one for each setting";
}
