// Encoding time and memory of the PNG writer, side by side with libpng set up the
// same way (level 7, window 15, memory level 8, Sub filter only, 65535-byte IDATs),
// on made-up desktop pictures from a fixed seed.
//
// Counters per benchmark:
//   png_bytes      size of the file
//   alloc_peak     peak of heap bytes requested during one encode (the encoder's
//                  own buffers and zlib's state; the input picture excluded). The
//                  writer reserves its output for the worst case up front, so this
//                  is mostly address space that is never touched; -1 where the
//                  heap cannot be watched (not glibc, or under a sanitizer)
//   resident_peak  peak growth of resident memory during one encode (Linux VmHWM,
//                  reset before the encode): what was actually touched
//   identical      1 when both encoders wrote byte-identical files
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <png.h>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "png/png.h"

namespace {
std::atomic<long long> g_live{0}, g_peak{0};
}  // namespace

#if defined(__GLIBC__) && !defined(KADRIX_NO_MALLOC_HOOKS)
constexpr bool kHeapWatched = true;
// --- heap accounting: every malloc of the process, zlib's included ---
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace {
void Account(long long delta) {
  const long long now = g_live.fetch_add(delta) + delta;
  long long peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}
}  // namespace

extern "C" {
void* malloc(size_t n) {
  void* p = __libc_malloc(n);
  if (p) Account(static_cast<long long>(malloc_usable_size(p)));
  return p;
}
void* calloc(size_t n, size_t m) {
  void* p = __libc_calloc(n, m);
  if (p) Account(static_cast<long long>(malloc_usable_size(p)));
  return p;
}
void* realloc(void* old, size_t n) {
  const long long before = old ? static_cast<long long>(malloc_usable_size(old)) : 0;
  void* p = __libc_realloc(old, n);
  if (p) Account(static_cast<long long>(malloc_usable_size(p)) - before);
  else if (n == 0 && old) Account(-before);
  return p;
}
void free(void* p) {
  if (p) Account(-static_cast<long long>(malloc_usable_size(p)));
  __libc_free(p);
}
void* memalign(size_t a, size_t n) {
  void* p = __libc_memalign(a, n);
  if (p) Account(static_cast<long long>(malloc_usable_size(p)));
  return p;
}
void* aligned_alloc(size_t a, size_t n) { return memalign(a, n); }
int posix_memalign(void** out, size_t a, size_t n) {
  void* p = memalign(a, n);
  if (!p) return 12;  // ENOMEM
  *out = p;
  return 0;
}
}
#else
constexpr bool kHeapWatched = false;
#endif

namespace {

using kadrix::Bitmap;

long ReadStatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const size_t len = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, len, field) == 0) return std::atol(line.c_str() + len);
  return -1;
}

// Resets the resident high-water mark; false where the kernel does not allow it.
bool ResetPeakRss() {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

// A desktop: a wallpaper gradient with grain, windows with title bars, flat panels
// and lines of anti-aliased "text", a task bar.
Bitmap MakeDesktop(int w, int h, uint32_t seed) {
  Bitmap b = Bitmap::Make(w, h, 32);
  std::mt19937 rng(seed);
  auto put = [&](int x, int y, uint8_t r, uint8_t g, uint8_t bl) {
    uint8_t* p = b.Row(y) + 4 * static_cast<size_t>(x);
    p[0] = bl; p[1] = g; p[2] = r; p[3] = 0xFF;
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const unsigned grain = rng() & 3;
      put(x, y, static_cast<uint8_t>(20 + x * 60 / w + grain),
          static_cast<uint8_t>(60 + y * 90 / h + grain), static_cast<uint8_t>(120 + (x + y) * 80 / (w + h)));
    }
  // Glyphs: 7x12 cells of anti-aliased strokes, a fixed alphabet.
  std::vector<std::array<uint8_t, 84>> glyphs(80);
  for (auto& g : glyphs)
    for (auto& v : g) {
      const unsigned r = rng() % 10;
      v = r < 6 ? 0 : r < 8 ? 255 : static_cast<uint8_t>(rng());
    }
  const int windows = 6 + static_cast<int>(rng() % 4);
  for (int i = 0; i < windows; ++i) {
    const int ww = w / 4 + static_cast<int>(rng() % static_cast<unsigned>(w / 2));
    const int wh = h / 4 + static_cast<int>(rng() % static_cast<unsigned>(h / 2));
    const int x0 = static_cast<int>(rng() % static_cast<unsigned>(w - ww));
    const int y0 = static_cast<int>(rng() % static_cast<unsigned>(h - wh));
    const bool dark = rng() % 3 == 0;
    for (int y = y0; y < y0 + wh; ++y)
      for (int x = x0; x < x0 + ww; ++x) {
        if (y < y0 + 28) {  // title bar gradient
          const uint8_t v = static_cast<uint8_t>(90 + (x - x0) * 100 / ww);
          put(x, y, 40, v, static_cast<uint8_t>(v + 30));
        } else if (dark) {
          put(x, y, 30, 30, 34);
        } else {
          put(x, y, 246, 246, 246);
        }
      }
    // Lines of text in the window body.
    for (int ty = y0 + 40; ty + 12 < y0 + wh - 8; ty += 18) {
      int tx = x0 + 10;
      const int lineEnd = x0 + 10 + static_cast<int>(rng() % static_cast<unsigned>(ww - 20));
      while (tx + 7 < lineEnd) {
        if (rng() % 7 == 0) { tx += 7; continue; }  // a space
        const auto& g = glyphs[rng() % glyphs.size()];
        for (int gy = 0; gy < 12; ++gy)
          for (int gx = 0; gx < 7; ++gx) {
            const uint8_t a = g[gy * 7 + gx];
            const uint8_t ink = dark ? static_cast<uint8_t>(30 + a * 200 / 255)
                                     : static_cast<uint8_t>(246 - a * 220 / 255);
            put(tx + gx, ty + gy, ink, ink, ink);
          }
        tx += 8;
      }
    }
  }
  for (int y = h - 40; y < h; ++y)  // task bar
    for (int x = 0; x < w; ++x) put(x, y, 28, 32, 40);
  return b;
}

std::vector<uint8_t> EncodeLibpng(const Bitmap& b) {
  std::vector<uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng failed");
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      [](png_structp) {});
  png_set_compression_level(png, 7);
  png_set_compression_mem_level(png, 8);
  png_set_compression_window_bits(png, 15);
  png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
  png_set_compression_buffer_size(png, 65535);
  png_set_IHDR(png, info, static_cast<png_uint_32>(b.Width), static_cast<png_uint_32>(b.Height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  png_write_info(png, info);
  png_set_bgr(png);
  png_set_filler(png, 0, PNG_FILLER_AFTER);  // BGRX in, the X byte dropped
  for (int y = 0; y < b.Height; ++y) png_write_row(png, b.Row(y));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct Memory {
  long long allocPeak = 0;
  long residentPeakKb = -1;
  size_t size = 0;
};

template <class Encode>
Memory Measure(Encode encode, std::vector<uint8_t>* keep) {
  Memory m;
  const bool rss = ResetPeakRss();
  const long rssBefore = ReadStatusKb("VmRSS:");
  const long long liveBefore = g_live.load();
  g_peak.store(liveBefore);
  {
    std::vector<uint8_t> png = encode();
    m.allocPeak = kHeapWatched ? g_peak.load() - liveBefore : -1;
    m.residentPeakKb = rss ? ReadStatusKb("VmHWM:") - rssBefore : -1;
    m.size = png.size();
    if (keep) *keep = std::move(png);
  }
  return m;
}

const Bitmap& Desktop(int which) {
  static const Bitmap fhd = MakeDesktop(1920, 1080, 20261215);
  static const Bitmap uhd = MakeDesktop(3840, 2160, 20261216);
  return which == 0 ? fhd : uhd;
}

void Report(benchmark::State& state, const Memory& m, bool identical) {
  state.counters["png_bytes"] = static_cast<double>(m.size);
  state.counters["alloc_peak"] = static_cast<double>(m.allocPeak);
  state.counters["resident_peak"] = static_cast<double>(m.residentPeakKb) * 1024;
  state.counters["identical"] = identical ? 1 : 0;
  const Bitmap& b = Desktop(static_cast<int>(state.range(0)));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(b.Width) * b.Height * 3);
}

void BM_Kadrix(benchmark::State& state) {
  const Bitmap& b = Desktop(static_cast<int>(state.range(0)));
  std::vector<uint8_t> ours;
  const Memory m = Measure([&] { return kadrix::EncodePng(b); }, &ours);
  for (auto _ : state) benchmark::DoNotOptimize(kadrix::EncodePng(b));
  Report(state, m, ours == EncodeLibpng(b));
}

void BM_Libpng(benchmark::State& state) {
  const Bitmap& b = Desktop(static_cast<int>(state.range(0)));
  std::vector<uint8_t> theirs;
  const Memory m = Measure([&] { return EncodeLibpng(b); }, &theirs);
  for (auto _ : state) benchmark::DoNotOptimize(EncodeLibpng(b));
  Report(state, m, theirs == kadrix::EncodePng(b));
}

// Interleaved so that the machine's load hits both alike: 0 = 1920x1080, 1 = 3840x2160.
BENCHMARK(BM_Kadrix)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Libpng)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Kadrix)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(4);
BENCHMARK(BM_Libpng)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(4);

}  // namespace

int main(int argc, char** argv) {
  // Big blocks always from fresh mappings, so that resident growth is what an
  // encode touches and not what an earlier one left behind.
#ifdef __GLIBC__
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
