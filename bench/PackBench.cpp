// The pack part: a generated game-like tree, small and large, and a real game's data, packed by
// the bare 32-bit archiver and through the tool with either archiver, in a 64-bit prefix.
#include "Bench.h"
#include "ArchiverOutput.h"
#include "ArchiverProgress.h"
#include "PackRunner.h"
#include "resource.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <thread>

using namespace testing_support;
using namespace driver;

namespace bench {
namespace {

// ---- The game-like tree -----------------------------------------------------------------

struct TreeFigures {
    unsigned files = 0;
    unsigned folders = 0;
    uint64_t bytes = 0;
    uint64_t randomBytes = 0;
};

class Random {
public:
    explicit Random(uint64_t seed) : m_state(seed) {}
    uint64_t Next()
    {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 7;
        m_state ^= m_state << 17;
        return m_state;
    }
    unsigned Below(unsigned bound) { return static_cast<unsigned>(Next() % bound); }

private:
    uint64_t m_state;
};

// Bytes that no compressor shrinks, as in already compressed audio, video and textures.
std::string RandomBytes(Random& random, size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; i += 8) {
        const uint64_t value = random.Next();
        for (size_t j = 0; j < 8 && i + j < size; ++j)
            bytes[i + j] = static_cast<char>(value >> (8 * j));
    }
    return bytes;
}

// Text and tables as in scripts, configuration, localisation and level data.
std::string GameText(Random& random, size_t size)
{
    static const char* const kWords[] = {"player", "enemy", "health", "damage", "texture", "sound", "level", "spawn",
                                         "weapon", "armor",  "quest", "dialog", "script", "model",   "speed", "range"};
    std::string text;
    text.reserve(size + 64);
    while (text.size() < size) {
        text += kWords[random.Below(16)];
        text += '.';
        text += kWords[random.Below(16)];
        text += " = ";
        text += std::to_string(random.Below(100000));
        text += random.Below(4) == 0 ? "\r\n" : "; ";
    }
    text.resize(size);
    return text;
}

// Folders nested three deep, files of 4 KB to about 120 KB, a third of them random, scaled to
// the total size.
TreeFigures WriteGameTree(const CString& root, unsigned fileCount, uint64_t totalBytes)
{
    Random random(20240607);
    std::vector<uint64_t> sizes(fileCount);
    uint64_t drawn = 0;
    for (uint64_t& size : sizes)
        drawn += size = 4096 + random.Below(116000);
    TreeFigures figures;
    std::set<std::wstring> folders;
    for (unsigned i = 0; i < fileCount; ++i) {
        CString folder;
        folder.Format(L"%s\\Area%02u\\Zone%02u\\Part%u", root.GetString(), i % 10, (i / 10) % 10, (i / 100) % 5);
        if (folders.insert(folder.GetString()).second)
            MakeDirectories(folder);
        const bool incompressible = random.Below(3) == 0;
        const size_t size = static_cast<size_t>(sizes[i] * totalBytes / drawn);
        CString file;
        file.Format(L"%s\\%s_%04u.%s", folder.GetString(), incompressible ? L"stream" : L"table", i,
                    incompressible ? L"ogg" : L"txt");
        WriteBytes(file, incompressible ? RandomBytes(random, size) : GameText(random, size));
        ++figures.files;
        figures.bytes += size;
        if (incompressible)
            figures.randomBytes += size;
    }
    figures.folders = static_cast<unsigned>(folders.size());
    return figures;
}

constexpr unsigned kSmallFilesPerFolder = 1000;

// One folder of the tree below: its files, numbered on from the earlier folders'; their bytes.
uint64_t WriteSmallFilesFolder(const CString& root, unsigned folder, unsigned fileCount)
{
    Random random(20240608 + folder);
    CString dir;
    dir.Format(L"%s\\Area%02u\\Zone%03u", root.GetString(), folder / 100, folder % 100);
    MakeDirectories(dir);
    uint64_t bytes = 0;
    for (unsigned i = folder * kSmallFilesPerFolder; i < std::min(fileCount, (folder + 1) * kSmallFilesPerFolder); ++i) {
        CString file;
        file.Format(L"%s\\setting_%06u.txt", dir.GetString(), i);
        const std::string text = GameText(random, 4 + random.Below(40));
        WriteBytes(file, text);
        bytes += text.size();
    }
    return bytes;
}

// Text files of 4 to 43 bytes, a thousand to a folder, as in a game of many small scripts and
// settings. The archiver prints three lines for each, far more than the log pane keeps. Under
// Wine a file takes about a millisecond to write, so threads write the folders side by side.
TreeFigures WriteSmallFilesTree(const CString& root, unsigned fileCount)
{
    constexpr unsigned kWriters = 8;
    TreeFigures figures;
    figures.files = fileCount;
    figures.folders = (fileCount + kSmallFilesPerFolder - 1) / kSmallFilesPerFolder;
    std::vector<uint64_t> bytes(kWriters);
    std::vector<std::exception_ptr> failures(kWriters);
    std::vector<std::thread> writers;
    for (unsigned writer = 0; writer < kWriters; ++writer) {
        writers.emplace_back([&, writer] {
            try {
                for (unsigned folder = writer; folder < figures.folders; folder += kWriters)
                    bytes[writer] += WriteSmallFilesFolder(root, folder, fileCount);
            } catch (...) {
                failures[writer] = std::current_exception();
            }
        });
    }
    for (std::thread& writer : writers)
        writer.join();
    for (const std::exception_ptr& failure : failures) {
        if (failure)
            std::rethrow_exception(failure);
    }
    for (const uint64_t written : bytes)
        figures.bytes += written;
    return figures;
}

uint64_t FileSize(const CString& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(path, GetFileExInfoStandard, &data))
        return 0;
    return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// ---- Packing ------------------------------------------------------------------------------

// The middle value, or the mean of the two middle ones.
double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t half = values.size() / 2;
    return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

// The three ways to pack one tree: what the tool adds, and what the 64-bit archiver of the
// win64 zip gains over the 32-bit one of the win32 zip. All run in the 64-bit prefix, where the
// 32-bit archiver runs as it does on 64-bit Windows.
enum class Way { Bare32, Tool32, Tool64 };
constexpr Way kWays[] = {Way::Bare32, Way::Tool32, Way::Tool64};

const char* WayName(Way way)
{
    switch (way) {
    case Way::Bare32: return "A bare 32-bit 7z.exe  ";
    case Way::Tool32: return "B tool, 32-bit 7z.exe ";
    case Way::Tool64: return "C tool, 64-bit 7z.exe ";
    }
    return "";
}

// Tool directories with either archiver in tools\, as the two zips unpack.
struct PackTools {
    ToolDir tool32{L"pack tool 32"};
    ToolDir tool64{L"pack tool 64"};
    PackTools()
    {
        Install(tool32, L"real7z");
        Install(tool64, L"real7z64");
    }
    const ToolDir& For(Way way) const { return way == Way::Tool64 ? tool64 : tool32; }

private:
    static void Install(const ToolDir& tool, const CString& stagedArchiver)
    {
        tool.Copy(L"qubrix.exe", L"qubrix.exe");
        MakeDirectories(tool / L"tools");
        for (const wchar_t* name : {L"7z.exe", L"7z.dll"})
            tool.Copy((stagedArchiver + L"\\" + name).GetString(), (CString(L"tools\\") + name).GetString());
    }
};

// The tool's own time around the archiver's run, from every run through the tool.
struct ToolOverhead {
    std::vector<double> beforeMs;
    std::vector<double> afterMs;
    void Add(const JobTimes& job)
    {
        beforeMs.push_back(Seconds(job.archiverStarted - job.pressed) * 1000);
        if (job.idle != Clock::time_point())
            afterMs.push_back(Seconds(job.idle - job.archiverExited) * 1000);
    }
};

TreeFigures WriteTree(const TempDir& game, uint64_t totalBytes)
{
    constexpr unsigned kFiles = 5000;
    constexpr double kBlockBytes = 4 * 64.0 * 1024 * 1024;   // an LZMA2 block: four 64 MB dictionaries
    const Clock::time_point writing = Clock::now();
    const TreeFigures tree = WriteGameTree(game.Path(), kFiles, totalBytes);
    std::printf("   tree: %u files in %u folders, %.1f MB (%.1f MB random, the rest text), %.1f LZMA2 blocks of 256 MB,"
                " written in %.1f s\n",
                tree.files, tree.folders, Megabytes(static_cast<double>(tree.bytes)), Megabytes(static_cast<double>(tree.randomBytes)),
                static_cast<double>(tree.bytes) / kBlockBytes, Seconds(Clock::now() - writing));
    std::fflush(stdout);
    return tree;
}

// What the dialog's thread did over a whole run: how busy it was, how long it did not answer.
struct DialogFigures {
    double busyShare = 0;
    double longestStall = 0;
};

// A whole run through the tool, from Pack to the idle dialog; returns its wall time. With
// `dialog`, also measures and prints how busy the dialog's thread was and its stalls.
double PackWhole(Way way, const PackTools& tools, const CString& gameDir, ToolOverhead& overhead, DialogFigures* dialog = nullptr)
{
    const ToolDir& tool = tools.For(way);
    Process qubrix = Process::Start(tool / L"qubrix.exe");
    const ToolWindow window(qubrix);
    std::optional<DialogMeter> meter;
    std::optional<Pinger> pinger;
    std::optional<PaneSwaps> swaps;
    DialogMeter::Reading before;
    if (dialog) {
        meter.emplace(window);
        pinger.emplace(window.Handle(), std::chrono::milliseconds(20));
        swaps.emplace(window);
        before = meter->Read();
    }
    const JobTimes job = RunJob(window, qubrix.Id(), gameDir);
    std::string busy;
    std::vector<Answer> pings;
    std::vector<Clock::time_point> paneSwaps;
    if (dialog) {
        busy = BusyFigures(before, meter->Read(), dialog->busyShare);
        pings = pinger->Stop();
        paneSwaps = swaps->Stop();
        dialog->longestStall = Percentile(Milliseconds(AskedBetween(pings, job.pressed, job.idle)), 1.0);
    }
    const double seconds = Seconds(job.idle - job.pressed);
    overhead.Add(job);
    const Memory memory = MemoryOf(qubrix.Handle());
    const std::vector<CString> lines = window.LogLines();
    const bool success = std::find(lines.begin(), lines.end(), CString(L"[完成] 正在打开输出目录...")) != lines.end();
    const unsigned long long removed = lines.empty() ? 0 : RemovedLogLines(lines.front());
    char removedText[64] = "";
    if (removed > 0)
        std::snprintf(removedText, sizeof(removedText), " (and %llu removed before them)", removed);
    std::printf("   %s %7.1f s  %s, archive %.1f MB, %zu log lines%s; the archiver ran %.1f s, the tool %.0f ms before"
                " it and %.0f ms after it; the tool's peak working set %.1f MB\n",
                WayName(way), seconds, success ? "success" : "FAILED", Megabytes(static_cast<double>(FileSize(tool / L"480_001.7z"))),
                lines.size(), removedText, Seconds(job.archiverExited - job.archiverStarted), overhead.beforeMs.back(),
                overhead.afterMs.back(), Megabytes(static_cast<double>(memory.peak)));
    if (dialog) {
        std::printf("   the dialog, Pack to idle: %s   %s\n", busy.c_str(), Target("busy <= 25 %", dialog->busyShare * 100, 25, " %").c_str());
        PrintStalls(pings, {}, paneSwaps, swaps->Swaps(), job.pressed, job.idle);
    }
    std::fflush(stdout);
    qubrix.Kill();
    // The Explorer window that the tool opened on its archive.
    WaitUntil([&] { return FindExplorerWindow(tool.Path()) != nullptr; }, std::chrono::seconds(10));
    CloseExplorerWindow(tool.Path());
    DeleteFileW(tool / L"480_001.7z");
    return seconds;
}

// The files, folders and bytes below a directory, as the archiver finds them.
void CountTree(const CString& dir, TreeFigures& figures)
{
    WIN32_FIND_DATAW found = {};
    const UniqueFindHandle search(FindFirstFileW(dir + L"\\*", &found));
    for (bool more = static_cast<bool>(search); more; more = FindNextFileW(search.Get(), &found)) {
        const CString name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            ++figures.folders;
            CountTree(dir + L"\\" + name, figures);
        } else {
            ++figures.files;
            figures.bytes += (static_cast<uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
        }
    }
}

// When the archiver's progress first showed each percentage, in seconds from its start.
struct ProgressStep {
    double seconds;
    int percent;
};

// Polls the archiver's last shown percentage until the window's end or the archiver's exit.
std::vector<ProgressStep> FollowProgress(HANDLE archiver, Clock::time_point archiverStarted, double untilSeconds,
                                         const std::function<std::optional<int>()>& lastPercent)
{
    std::vector<ProgressStep> steps;
    for (double now = 0; now < untilSeconds && WaitForSingleObject(archiver, 0) == WAIT_TIMEOUT;
         now = Seconds(Clock::now() - archiverStarted)) {
        const std::optional<int> percent = lastPercent();
        if (percent && (steps.empty() || *percent > steps.back().percent))
            steps.push_back({now, *percent});
        Sleep(200);
    }
    return steps;
}

// The throughput between the first and the last new percentage inside the window, in MB/s of
// the tree; 0 when fewer than two fell inside.
double Throughput(const std::vector<ProgressStep>& steps, double fromSeconds, double treeBytes, std::string& shown)
{
    const ProgressStep* first = nullptr;
    const ProgressStep* last = nullptr;
    for (const ProgressStep& step : steps) {
        if (step.seconds < fromSeconds)
            continue;
        if (!first)
            first = &step;
        last = &step;
    }
    char text[96];
    if (!first || first == last) {
        std::snprintf(text, sizeof(text), "fewer than two percentages after %.0f s", fromSeconds);
        shown = text;
        return 0;
    }
    const double seconds = last->seconds - first->seconds;
    std::snprintf(text, sizeof(text), "%d%% at %.1f s to %d%% at %.1f s", first->percent, first->seconds, last->percent, last->seconds);
    shown = text;
    return Megabytes(treeBytes * (last->percent - first->percent) / 100.0) / seconds;
}

// The last progress line of the archiver in the tool's log pane.
std::optional<int> LastPercentInPane(const ToolWindow& window)
{
    const std::vector<CString> lines = window.LogLines();
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (const std::optional<int> percent = ParseProgressPercent(*line))
            return percent;
    }
    return std::nullopt;
}

// One windowed run: the archiver's progress from its start until the window's end, then the
// run is ended.
std::vector<ProgressStep> PackWindow(Way way, const ToolDir& tool, const CString& gameDir, double untilSeconds, ToolOverhead& overhead)
{
    if (way == Way::Bare32) {
        const CString archive = tool / L"bare_001.7z";
        HiddenProcess bare = StartHidden(BuildArchiverCommandLine(tool / L"tools\\7z.exe", archive), gameDir);
        const Clock::time_point started = Clock::now();
        std::atomic<int> percent{-1};
        std::thread reader([&] {
            ReadArchiverOutput(bare.output.Get(), [&](const CString& line) {
                if (const std::optional<int> shown = ParseProgressPercent(line))
                    percent = *shown;
            });
        });
        const std::vector<ProgressStep> steps = FollowProgress(bare.process.Get(), started, untilSeconds, [&]() -> std::optional<int> {
            const int shown = percent;
            return shown < 0 ? std::nullopt : std::optional<int>(shown);
        });
        TerminateProcess(bare.process.Get(), 1);
        WaitForSingleObject(bare.process.Get(), INFINITE);
        reader.join();
        DeleteFileW(archive);
        return steps;
    }
    Process qubrix = Process::Start(tool / L"qubrix.exe");
    const ToolWindow window(qubrix);
    JobTimes job;
    window.SetText(IDC_APPID, L"480");
    window.SetText(IDC_PATH, gameDir);
    job.pressed = Clock::now();
    window.Click(IDC_PACK);
    const UniqueHandle archiver = WaitForArchiver(qubrix.Id());
    job.archiverStarted = Clock::now();
    overhead.Add(job);
    const std::vector<ProgressStep> steps =
        FollowProgress(archiver.Get(), job.archiverStarted, untilSeconds, [&] { return LastPercentInPane(window); });
    const bool packed = WaitForSingleObject(archiver.Get(), 0) == WAIT_OBJECT_0;
    // The archiver runs in the tool's kill-on-close job, so it ends with the tool.
    qubrix.Kill();
    WaitForSingleObject(archiver.Get(), INFINITE);
    if (packed) {
        // A tree packed within the window: the Explorer window that the tool opens on the archive.
        WaitUntil([&] { return FindExplorerWindow(tool.Path()) != nullptr; }, std::chrono::seconds(10));
        CloseExplorerWindow(tool.Path());
    }
    DeleteFileW(tool / L"480_001.7z");
    return steps;
}

constexpr double kWindowFrom = 10;
constexpr double kWindowTo = 50;

// "real game, 696.6 MB, whole runs", for the side-by-side figures.
std::string TreeName(const char* kind, const TreeFigures& tree, const char* how)
{
    char name[96];
    std::snprintf(name, sizeof(name), "%s, %.1f MB, %s", kind, Megabytes(static_cast<double>(tree.bytes)), how);
    return name;
}

// A figure, or "-" where the tree has none.
std::string Figure(const std::optional<double>& value, const char* format)
{
    if (!value)
        return "-";
    char text[32];
    std::snprintf(text, sizeof(text), format, *value);
    return text;
}

// What the windowed runs of one way measured.
struct WindowRates {
    int runs = 0;
    std::vector<double> rates;   // MB/s of the tree, from the windows that showed two percentages
};
using RatesByWay = std::array<WindowRates, 3>;

// Windowed runs of the tree in the given order.
RatesByWay PackWindows(std::initializer_list<Way> order, const PackTools& tools, const CString& gameDir, uint64_t treeBytes,
                       ToolOverhead& overhead)
{
    RatesByWay byWay;
    for (const Way way : order) {
        const std::vector<ProgressStep> steps = PackWindow(way, tools.For(way), gameDir, kWindowTo, overhead);
        std::string shown;
        const double rate = Throughput(steps, kWindowFrom, static_cast<double>(treeBytes), shown);
        WindowRates& measured = byWay[static_cast<int>(way)];
        ++measured.runs;
        // A window with fewer than two percentages measured nothing; it must not count as 0.
        if (rate > 0)
            measured.rates.push_back(rate);
        std::printf("   %s %6.2f MB/s  (%s)\n", WayName(way), rate, shown.c_str());
        std::fflush(stdout);
    }
    return byWay;
}

// The two figures of one tree that the pack part ends with, side by side with the other trees'.
struct TreeOutcome {
    std::string tree;                     // "real game, 696.6 MB, whole runs / windows"
    std::optional<double> speedUp;        // of the 64-bit archiver through the tool
    std::optional<double> toolOverBare;   // the time ratio with the 32-bit archiver
};

// Each way's median, the speed-up of the 64-bit archiver when it ran, and the tool against the bare archiver.
TreeOutcome PrintWindowFigures(const RatesByWay& byWay, uint64_t treeBytes)
{
    TreeOutcome outcome;
    for (const Way way : kWays) {
        const WindowRates& measured = byWay[static_cast<int>(way)];
        if (measured.runs == 0)
            continue;
        if (measured.rates.empty()) {
            std::printf("   %s not measured: no window showed two percentages\n", WayName(way));
            continue;
        }
        const double median = Median(measured.rates);
        std::printf("   %s median %6.2f MB/s over %zu windows: a whole run at this rate about %.1f min\n", WayName(way),
                    median, measured.rates.size(), Megabytes(static_cast<double>(treeBytes)) / median / 60);
    }
    const WindowRates& bare = byWay[static_cast<int>(Way::Bare32)];
    const WindowRates& tool32 = byWay[static_cast<int>(Way::Tool32)];
    const WindowRates& tool64 = byWay[static_cast<int>(Way::Tool64)];
    if (tool64.runs > 0) {
        if (tool32.rates.empty() || tool64.rates.empty()) {
            std::printf("   speed-up of the 64-bit archiver through the tool (C / B medians): not measured   (target >= 3: NOT MEASURED)\n");
        } else {
            outcome.speedUp = Median(tool64.rates) / Median(tool32.rates);
            std::printf("   speed-up of the 64-bit archiver through the tool (C / B medians): %.2f   %s\n", *outcome.speedUp,
                        Target(">= 3", 3, *outcome.speedUp, "").c_str());
        }
    }
    if (!bare.rates.empty() && !tool32.rates.empty()) {
        outcome.toolOverBare = Median(bare.rates) / Median(tool32.rates);
        std::printf("   time ratio tool / bare with the 32-bit archiver (A / B throughput medians): %.3f   %s\n",
                    *outcome.toolOverBare, Target("<= 1.02", *outcome.toolOverBare, 1.02, "").c_str());
    }
    return outcome;
}

// A real game's data: whole runs through the tool, the time an operator waits with either zip, and
// the bare archiver against the tool by windows. Windows of the same archiver pack the same files;
// the 64-bit one works on other parts of the data at the same time, whose files differ in kind,
// so its speed-up comes from the whole runs.
TreeOutcome PackRealGame(const CString& gameDir, const PackTools& tools, ToolOverhead& overhead)
{
    std::printf("1c. A real game, SuperTuxKart's data (Debian's supertuxkart-data): whole runs through the tool B C, then the"
                " bare archiver against the tool by throughput between %.0f s and %.0f s, runs A B B A\n",
                kWindowFrom, kWindowTo);
    TreeFigures game;
    CountTree(gameDir, game);
    std::printf("   %s: %u files in %u folders, %.1f MB\n", Utf8(gameDir).c_str(), game.files, game.folders,
                Megabytes(static_cast<double>(game.bytes)));
    std::fflush(stdout);
    const double seconds32 = PackWhole(Way::Tool32, tools, gameDir, overhead);
    const double seconds64 = PackWhole(Way::Tool64, tools, gameDir, overhead);
    const double speedUp = seconds32 / seconds64;
    std::printf("   speed-up of the 64-bit archiver through the tool (B / C): %.2f   %s\n", speedUp,
                Target(">= 3", 3, speedUp, "").c_str());
    const RatesByWay rates = PackWindows({Way::Bare32, Way::Tool32, Way::Tool32, Way::Bare32}, tools, gameDir, game.bytes, overhead);
    TreeOutcome outcome = PrintWindowFigures(rates, game.bytes);
    outcome.tree = TreeName("real game", game, "whole runs / windows");
    outcome.speedUp = speedUp;
    return outcome;
}

// Whether bench/run limited this run, Wine's server and every process of the prefix, to two
// cores (taskset), as on an operator's two-core PC.
bool OnTwoCores()
{
    return GetEnvironmentVariableW(L"QUBRIX_BENCH_TWO_CORES", nullptr, 0) > 0;
}

// Many small files: whole runs of the 32-bit archiver, first through the job's own pipe reader
// with nothing behind it, then through the tool; what the tool adds to a job of many lines.
void PackManyFiles(const char* number, unsigned fileCount, const PackTools& tools, ToolOverhead& overhead)
{
    std::printf("%s. Many small files, whole runs of the 32-bit archiver: the null reader (the job's pipe reader, empty sink),"
                " then the tool B\n",
                number);
    const TempDir game(L"many files");
    const Clock::time_point writing = Clock::now();
    const TreeFigures tree = WriteSmallFilesTree(game.Path(), fileCount);
    std::printf("   tree: %u files in %u folders, %.1f MB, written in %.1f s\n", tree.files, tree.folders,
                Megabytes(static_cast<double>(tree.bytes)), Seconds(Clock::now() - writing));
    std::fflush(stdout);
    const ToolDir& tool = tools.For(Way::Tool32);
    tool.Copy(L"null_reader.exe", L"null_reader.exe");
    const Clock::time_point started = Clock::now();
    const Finished reader = RunForOutput(L"\"" + (tool / L"null_reader.exe") + L"\" \"" + game.Path() + L"\"", tool.Path());
    const double readerSeconds = Seconds(Clock::now() - started);
    DeleteFileW(tool / L"480_001.7z");
    std::printf("   null reader            %7.1f s  (it says %s)\n", readerSeconds,
                reader.output.substr(0, reader.output.find_last_not_of("\r\n") + 1).c_str());
    std::fflush(stdout);
    DialogFigures dialog;
    const double toolSeconds = PackWhole(Way::Tool32, tools, game.Path(), overhead, &dialog);
    std::printf("   time ratio tool / null reader%s: %.3f   %s\n", OnTwoCores() ? " on two cores" : "", toolSeconds / readerSeconds,
                Target("<= 1.05", toolSeconds / readerSeconds, 1.05, "").c_str());
}

} // namespace

void BenchPackManyFiles(unsigned fileCount)
{
    std::printf("\n1. Pack, in a 64-bit prefix: only the tree of many small files\n");
    const PackTools tools;
    ToolOverhead overhead;
    PackManyFiles("1d", fileCount, tools, overhead);
}

void BenchPack(uint64_t smallBytes, uint64_t largeBytes, const CString& realGameDir)
{
    const Clock::time_point begun = Clock::now();
    std::printf("\n1. Pack a game-like tree three ways, in a 64-bit prefix: A bare 32-bit 7z.exe with the tool's switches,"
                " B the tool with the 32-bit 7z.exe (win32 zip), C the tool with the 64-bit 7z.exe (win64 zip)\n");
    const PackTools tools;
    ToolOverhead overhead;

    std::vector<TreeOutcome> outcomes;

    // Whole runs through the tool only: the bare archiver is compared with the tool on the large
    // tree and on the real game, and the pack part has 25 minutes for all three.
    std::printf("1a. Small tree, whole runs through the tool, B C\n");
    {
        const TempDir game(L"small game");
        const TreeFigures tree = WriteTree(game, smallBytes);
        const double seconds32 = PackWhole(Way::Tool32, tools, game.Path(), overhead);
        const double seconds64 = PackWhole(Way::Tool64, tools, game.Path(), overhead);
        const double speedUp = seconds32 / seconds64;
        std::printf("   speed-up of the 64-bit archiver through the tool (B / C): %.2f\n", speedUp);
        outcomes.push_back({TreeName("small tree", tree, "whole runs"), speedUp, std::nullopt});
    }
    std::fflush(stdout);

    std::printf("1b. Large tree, the archiver's throughput from its own progress percentages between %.0f s and %.0f s after"
                " its start, since whole runs take too long to repeat; runs A B C C B A\n",
                kWindowFrom, kWindowTo);
    {
        const TempDir game(L"large game");
        const TreeFigures tree = WriteTree(game, largeBytes);
        const RatesByWay rates = PackWindows({Way::Bare32, Way::Tool32, Way::Tool64, Way::Tool64, Way::Tool32, Way::Bare32},
                                             tools, game.Path(), tree.bytes, overhead);
        outcomes.push_back(PrintWindowFigures(rates, tree.bytes));
        outcomes.back().tree = TreeName("large tree", tree, "windows");
    }

    if (realGameDir.IsEmpty())
        std::printf("1c. A real game: not packed, since none was given (bench/run gives supertuxkart-data)\n");
    else
        outcomes.push_back(PackRealGame(realGameDir, tools, overhead));

    PackManyFiles("1d", kSmallFiles, tools, overhead);

    std::printf("1e. Side by side: the speed-up of the 64-bit archiver through the tool, and the time ratio tool / bare with"
                " the 32-bit archiver\n");
    for (const TreeOutcome& outcome : outcomes) {
        std::printf("   %-48s speed-up %s   tool / bare %s\n", outcome.tree.c_str(), Figure(outcome.speedUp, "%.2f").c_str(),
                    Figure(outcome.toolOverBare, "%.3f").c_str());
    }
    std::printf("1f. All runs\n");
    const double before = Median(overhead.beforeMs);
    const double after = Median(overhead.afterMs);
    std::printf("   the tool's own time around the archiver: Pack to the archiver's start median %.0f ms (max %.0f, %zu runs),"
                " its exit to idle median %.0f ms (max %.0f, %zu runs), together %.0f ms   %s\n",
                before, Percentile(overhead.beforeMs, 1), overhead.beforeMs.size(), after, Percentile(overhead.afterMs, 1),
                overhead.afterMs.size(), before + after, Target("<= 100 ms", before + after, 100, " ms").c_str());
    const double minutes = Seconds(Clock::now() - begun) / 60;
    std::printf("   the pack part took %.1f min   %s\n", minutes, Target("< 25 min", minutes, 25, " min").c_str());
}

} // namespace bench
