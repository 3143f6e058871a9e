// A large game's log: the pane takes all of it.
#include "Driver.h"
#include "TestSupport.h"
#include "resource.h"

#include <gtest/gtest.h>

#include <richedit.h>

#include <climits>
#include <memory>

using namespace testing_support;
using namespace driver;

namespace {

class LargeLogTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CopyFileW(StagedFile(L"qubrix.exe"), m_toolDir / L"qubrix.exe", FALSE));
        WriteBytes(m_game / L"Game.exe", "MZ game");
    }
    void TearDown() override
    {
        if (m_process && !m_process->HasExited())
            m_process->Kill();
    }

    ToolWindow Launch()
    {
        m_process = std::make_unique<Process>(Process::Start(m_toolDir / L"qubrix.exe"));
        return ToolWindow(*m_process);
    }

    TempDir m_toolDir{L"tool"};
    TempDir m_game{L"game"};
    std::unique_ptr<Process> m_process;
};

} // namespace

TEST_F(LargeLogTest, SetsTheLargestTextLimitOnThePane)
{
    const ToolWindow window = Launch();
    DWORD_PTR limit = 0;
    ASSERT_TRUE(SendMessageTimeoutW(window.Item(IDC_LOG), EM_GETLIMITTEXT, 0, 0, SMTO_ABORTIFHUNG, 5000, &limit));
    EXPECT_EQ(limit, static_cast<DWORD_PTR>(LONG_MAX));
}
