// Runs a pack job of the game directory given as the argument through the job's own pipe
// reader with an empty sink, and prints how long it took: with the fake archiver's flood, the
// fastest its output can be drained, the limit for the dialog's flood figures.
#include "Locations.h"
#include "PackRunner.h"

#include <chrono>
#include <cstdio>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        std::printf("usage: null_reader GAME_DIR\n");
        return 2;
    }
    int32_t exitCode = -1;
    const auto start = std::chrono::steady_clock::now();
    RunPackJob(argv[1], MakeOutputPath(L"480"), LineSink(), exitCode);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::printf("%.2f s (archiver exit code %ld)\n", elapsed.count(), static_cast<long>(exitCode));
    return 0;
}
