#include "PackRunner.h"

#include "ArchiveNameLock.h"
#include "ArchiverOutput.h"
#include "ArchiverProcessGroup.h"
#include "FileHolders.h"
#include "InterruptedJobs.h"
#include "KeptArchive.h"
#include "Locations.h"
#include "RunningArchiver.h"
#include "SevenZipArchive.h"
#include "SevenZipSummary.h"
#include "Trace.h"
#include "UniqueHandle.h"

#include <windows.h>

#include <optional>
#include <vector>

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
    void operator()(const std::vector<CString>& lines) const
    {
        for (const CString& line : lines)
            (*this)(line);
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

// What became of the file under the archive's name as the job began. False when the job must not run.
bool ReportBeginning(KeptArchive::Began began, const CString& outputPath, const Reporter& report)
{
    if (began != KeptArchive::Began::NothingThere)
        report(L"[信息] 输出文件已存在，正在删除: " + outputPath);
    switch (began) {
    case KeptArchive::Began::Kept:
        report(L"[信息] 新压缩包完整之前，旧压缩包暂存在: " + KeptArchivePath(outputPath));
        return true;
    case KeptArchive::Began::RemovedUnfinished:
        report(kRemovedUnfinishedLine + outputPath);
        return true;
    case KeptArchive::Began::DeletedForRoom:
        report(L"[警告] 磁盘空间不够同时存放新旧两个压缩包，已删除旧压缩包，打包失败也无法恢复: " + outputPath);
        return true;
    case KeptArchive::Began::Refused:
        report(L"[错误] 无法删除已存在的输出文件。");
        report(kFileLine + outputPath);
        report(HolderLines(outputPath));
        return false;
    case KeptArchive::Began::NothingThere:
    case KeptArchive::Began::RemovedEmpty:
        break;
    }
    return true;
}

// What became, as the job ended, of the older archive, or of the job's own output; and who holds
// the files that stay, asked once.
void ReportFate(KeptArchive::Fate fate, const CString& outputPath, const Reporter& report)
{
    const wchar_t outputStays[] = L"[警告] 打包未成功，本次生成的压缩包无法删除: ";
    switch (fate) {
    case KeptArchive::Fate::SucceededOlderStays:
        report(L"[警告] 无法删除打包前的压缩包，它保留在: " + KeptArchivePath(outputPath));
        report(HolderLines(KeptArchivePath(outputPath)));
        break;
    case KeptArchive::Fate::Restored:
        report(L"[信息] 已恢复打包前的压缩包: " + outputPath);
        break;
    case KeptArchive::Fate::LeftAside:
        report(L"[错误] 无法恢复打包前的压缩包，它保留在: " + KeptArchivePath(outputPath));
        if (PathExists(outputPath)) {
            report(outputStays + outputPath);
            report(HolderLines(outputPath, {KeptArchivePath(outputPath)}));
        } else {
            report(HolderLines(KeptArchivePath(outputPath)));
        }
        break;
    case KeptArchive::Fate::OutputRemoved:
        report(L"[信息] 打包未成功，已删除本次生成的压缩包: " + outputPath);
        break;
    case KeptArchive::Fate::OutputStays:
        report(outputStays + outputPath);
        report(HolderLines(outputPath));
        break;
    case KeptArchive::Fate::Succeeded:
    case KeptArchive::Fate::NothingLeft:
        break;
    }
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
    // Held until the job has decided: no other job, in any copy of the tool, touches the name meanwhile.
    const ArchiveNameLock name(outputPath);
    if (!name.Taken())
        return report.Fail(L"[错误] 另一个打包任务正在使用这个压缩包: " + outputPath);
    // An archive that an earlier job kept aside and could not bring back is never replaced.
    const CString keptPath = KeptArchivePath(outputPath);
    if (PathExists(keptPath)) {
        std::vector<CString> lines;
        const KeptArchiveSettled settled = SettleKeptArchive(keptPath, lines);
        report(lines);
        if (settled != KeptArchiveSettled::Restored) {
            report(L"[错误] 上次打包前的压缩包还没有恢复，请先处理它: " + keptPath);
            report(L"[信息] 请检查该文件：若它是需要的旧压缩包，把它改回 " + FileNameOf(outputPath) +
                   L"；否则删除它，然后再打包。");
            report(HolderLines(keptPath, {outputPath}));
            return false;
        }
    }
    KeptArchiveOfJob olderArchive;
    const std::optional<KeptArchive::Began> began = olderArchive.Begin(outputPath);
    if (!began)
        return report.Fail(kStartFailed);
    if (!ReportBeginning(*began, outputPath, report))
        return false;
    // From here on, how the job ends decides first what stands under the name; the lines follow.
    const auto end = [&](bool succeeded, const CString& closingLine) {
        const KeptArchive::Fate fate = olderArchive.Decide(succeeded);
        report(closingLine);
        ReportFate(fate, outputPath, report);
        return succeeded;
    };
    const auto fail = [&](const CString& closingLine) { return end(false, closingLine); };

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
    const RunningArchiver running(archiver);
    if (!running.Accepted())
        return failToStart();
    archiver.Resume();

    SevenZipSummary summary;
    ReadArchiverOutput(readEnd.Get(), [&](const CString& line) {
        summary.Take(line);
        report(line);
    });
    readEnd.Reset();

    WaitForSingleObject(archiver.Archiver(), INFINITE);
    const DWORD code = archiver.ExitCode();
    exitCode = static_cast<int32_t>(code);

    // Exit code 1 is 7-Zip's warning, such as a game file that it could not read: the archive
    // misses that file, and an archive that somebody ships whole must not stay as though it were.
    if (code != 0) {
        CString line;
        line.Format(L"[错误] 7z 退出码: %u", static_cast<unsigned>(code));
        fail(line);
        report(UnreadableFileLines(summary, sourceDir));
        return false;
    }
    if (!PathExists(outputPath))
        return fail(L"[错误] 打包完成但未找到输出文件。");
    // Ended from outside, 7-Zip may give 0 too, its archive unfinished.
    if (!IsWholeArchiveAt(outputPath))
        return fail(L"[错误] 7z 报告成功，但压缩包不完整。");
    return end(true, L"[成功] 打包完成。");
}
