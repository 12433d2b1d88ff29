// Speed of the splash launcher: counting a 1,000-frame series and playing it at 10 ms a frame for
// 10 virtual seconds, the launcher run as a task with a host that closes it at the end. The goal
// is under a second of real time a run; counter: frames shown a second of real time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/testing.h"
#include "platform/user.h"

namespace {

DWORD g_closeAt = 0;

int16_t Host(HINSTANCE, HINSTANCE, const char*, int16_t) {
  HWND window = FindWindow("BLS_FLASH_WINDOW", nullptr);
  UINT timer = SetTimer(0, 0, g_closeAt - GetTickCount(), nullptr);
  MSG msg;
  while (GetTickCount() < g_closeAt && GetMessage(&msg, 0, 0, 0)) DispatchMessage(&msg);
  KillTimer(0, timer);
  SendMessage(window, WM_CLOSE, 0, 0);
  return 1;
}

// A folder of 1,000 small 24-bit frames, f0000.bmp to f0999.bmp.
struct Series {
  std::string folder;
  Series() {
    char name[] = "/tmp/splash-bench-XXXXXX";
    if (!mkdtemp(name)) return;
    folder = name;
    std::vector<char> bmp(54 + 32 * 32 * 3, 0);
    const unsigned char head[] = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 32, 0, 0, 0,
                                  32, 0, 0, 0, 1, 0, 24, 0};
    std::copy(std::begin(head), std::end(head), bmp.begin());
    for (int n = 0; n < 1000; ++n) {
      char file[32];
      std::snprintf(file, sizeof file, "/f%04d.bmp", n);
      bmp[60] = char(n);
      std::ofstream(folder + file, std::ios::binary).write(bmp.data(), std::streamsize(bmp.size()));
    }
  }
  ~Series() {
    if (!folder.empty()) std::filesystem::remove_all(folder);
  }
};

void BM_PlayThousandFrames(benchmark::State& state) {
  static Series series;
  platform::RegisterProgram("limner", Host);
  std::string previous = std::filesystem::current_path();
  std::filesystem::current_path(series.folder);
  for (auto _ : state) {
    g_closeAt = GetTickCount() + 10000;
    if (WinExec("flash.exe f0000.bmp /T10 /S|Loading|", SW_SHOW) < 32) {
      state.SkipWithError("flash.so not found beside the benchmark");
      break;
    }
    MSG msg;
    while (GetMessage(&msg, 0, 0, 0)) DispatchMessage(&msg);
  }
  std::filesystem::current_path(previous);
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()) * 1000, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PlayThousandFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
