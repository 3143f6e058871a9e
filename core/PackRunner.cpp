#include "PackRunner.h"

#include "ArchiverOutput.h"
#include "ArchiverProcessGroup.h"
#include "KeptArchive.h"
#include "Locations.h"
#include "RunningArchiver.h"
#include "SevenZipArchive.h"
#include "Trace.h"
#include "UniqueHandle.h"

#include <windows.h>

#include <optional>

namespace {

const wchar_t kStartFailed[] = L"[错误] 启动 7z.exe 失败。";

class Reporter {
public:
    explicit Reporter(const LineSink& sink) : m_sink(sink) {}
    void operator()(const CString& line) const
    {
        if (m_sink)
            m_sink(line);
    }
    // Reports the line and yields false, so a failed step can end the job in one statement.
    bool Fail(const CString& line) const
    {
        (*this)(line);
        return false;
    }

private:
    const LineSink& m_sink;
};

// Starts the archiver hidden and suspended in sourceDir, with output as its stdout and stderr and no stdin.
bool StartArchiverSuspended(const CString& commandLine, const CString& sourceDir, HANDLE output,
                            ArchiverProcessGroup& archiver)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    startup.hStdInput = nullptr;
    startup.hStdOutput = output;
    startup.hStdError = output;
    return archiver.StartSuspended(commandLine, sourceDir, startup);
}

} // namespace

CString QuoteArg(const CString& text)
{
    return L'"' + text + L'"';
}

CString BuildArchiverCommandLine(const CString& archiverPath, const CString& outputPath)
{
    CString commandLine;
    commandLine.Format(L"%s a -t7z -mx=9 -m0=LZMA2 -md=64m -mfb=64 -ms=16g -mmt=on -bb1 -bsp1 %s *",
                       QuoteArg(archiverPath).GetString(), QuoteArg(outputPath).GetString());
    return commandLine;
}

bool RunPackJob(const CString& sourceDir, const CString& outputPath, const LineSink& sink, int32_t& exitCode)
{
    const Reporter report(sink);
    exitCode = -1;

    const CString archiverPath = FindArchiver();
    if (archiverPath.IsEmpty())
        return report.Fail(L"[错误] 未找到 7z.exe，请将 7z.exe 放在 qubrix.exe 同目录或 tools 子目录。");
    if (!PathExists(sourceDir))
        return report.Fail(L"[错误] 游戏包路径不存在。");
    if (!IsExistingDirectory(sourceDir))
        return report.Fail(L"[错误] 游戏包路径不是有效目录。");
    // A tool that is closing runs no archiver, so it must not take the old archive away either.
    if (ToolIsClosing())
        return report.Fail(kStartFailed);
    KeptArchiveOfJob olderArchive;
    if (PathExists(outputPath)) {
        report(L"[信息] 输出文件已存在，正在删除: " + outputPath);
        const std::optional<KeptArchive::Made> made = olderArchive.MoveAside(outputPath);
        if (!made)
            return report.Fail(kStartFailed);
        if (*made == KeptArchive::Made::NotDeleted)
            return report.Fail(L"[错误] 无法删除已存在的输出文件。");
    }
    // From here on, how the job ends decides first what becomes of the older archive; the lines follow.
    const auto end = [&](KeptArchive::Fate fate, const CString& closingLine) {
        report(closingLine);
        if (fate == KeptArchive::Fate::Restored)
            report(L"[信息] 已恢复打包前的压缩包: " + outputPath);
        else if (fate == KeptArchive::Fate::LeftAside)
            report(L"[错误] 无法恢复打包前的压缩包，它保留在: " + olderArchive.KeptPath());
        return fate == KeptArchive::Fate::Replaced || fate == KeptArchive::Fate::NothingKept;
    };
    const auto fail = [&](const CString& closingLine) {
        end(olderArchive.Decide(false), closingLine);
        return false;
    };

    UniqueHandle readEnd;
    UniqueHandle writeEnd;
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
    if (!CreatePipe(readEnd.Put(), writeEnd.Put(), &inheritable, 0))
        return fail(L"[错误] 创建输出管道失败。");
    if (!SetHandleInformation(readEnd.Get(), HANDLE_FLAG_INHERIT, 0))
        TraceLastError(L"SetHandleInformation");

    const CString commandLine = BuildArchiverCommandLine(archiverPath, outputPath);
    report(L"[信息] 开始打包...");
    report(L"[命令] " + commandLine);
    report(L"[源目录] " + sourceDir);
    report(L"[输出] " + outputPath);

    ArchiverProcessGroup archiver;
    const bool started = StartArchiverSuspended(commandLine, sourceDir, writeEnd.Get(), archiver);
    // Only the archiver may hold the write side now, so the pipe ends when the archiver exits.
    writeEnd.Reset();
    const auto failToStart = [&] {
        readEnd.Reset();
        return fail(kStartFailed);
    };
    if (!started)
        return failToStart();
    // A tool that is already closing runs no archiver; one that closes from here on ends this one.
    const RunningArchiver running(archiver, outputPath);
    if (!running.Accepted())
        return failToStart();
    archiver.Resume();

    ReadArchiverOutput(readEnd.Get(), sink);
    readEnd.Reset();

    WaitForSingleObject(archiver.Archiver(), INFINITE);
    const DWORD code = archiver.ExitCode();
    exitCode = static_cast<int32_t>(code);

    if (code != 0) {
        const KeptArchive::Fate fate = olderArchive.Decide(false);
        // As 7-Zip removes its archive after its own errors; killed, it cannot. With no older
        // archive to take its place, a complete archive stays, as after exit code 1 (a warning
        // such as a file that was skipped).
        if (fate == KeptArchive::Fate::NothingKept)
            RemoveIfUnfinishedArchive(outputPath);
        CString line;
        line.Format(L"[错误] 7z 退出码: %u", static_cast<unsigned>(code));
        end(fate, line);
        return false;
    }
    if (!PathExists(outputPath))
        return fail(L"[错误] 打包完成但未找到输出文件。");
    return end(olderArchive.Decide(true), L"[成功] 打包完成。");
}
