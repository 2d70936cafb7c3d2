// Time to turn the screenshot portal's PNG file into the Format_RGB32 picture, the
// quick reader against Qt's QImageReader plus conversion (the way it was read before).
// The files are written as grim writes them for xdg-desktop-portal-wlr (libpng, RGB,
// 8 bits, Paeth on every row, level 6), 3840x1080 (two 1920x1080 outputs), of
//   pattern  the end-to-end tests' background pattern (compresses to a few kB)
//   desktop  flat areas, text-like strokes and a photo-like noisy region
// A file given in KADRIX_DECODE_FILE is measured as "file" too.
#include <benchmark/benchmark.h>
#include <png.h>

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <vector>

#include "platform/wayland/png_decode.h"

namespace {

constexpr int kWidth = 3840, kHeight = 1080;

void Append(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<QByteArray*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

QByteArray Encode(const std::vector<unsigned char>& rgb, int w, int h) {
  QByteArray out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) throw std::runtime_error("png encode");
  png_set_write_fn(png, &out, Append, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_filter(png, 0, PNG_FILTER_PAETH);
  png_set_compression_level(png, 6);
  png_write_info(png, info);
  for (int y = 0; y < h; ++y)
    png_write_row(png, rgb.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * 3);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

QByteArray Pattern() {
  std::vector<unsigned char> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      unsigned char* p = &rgb[(static_cast<size_t>(y) * kWidth + x) * 3];
      p[0] = static_cast<unsigned char>(x & 255);
      p[1] = static_cast<unsigned char>(y & 255);
      p[2] = static_cast<unsigned char>((((x >> 8) & 15) << 4) | ((y >> 8) & 15));
    }
  return Encode(rgb, kWidth, kHeight);
}

QByteArray Desktop() {
  std::mt19937 random(7);
  std::vector<unsigned char> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      unsigned char* p = &rgb[(static_cast<size_t>(y) * kWidth + x) * 3];
      if (x > 2400 && y > 200 && y < 900) {  // a photo
        const unsigned n = random() & 31;
        p[0] = static_cast<unsigned char>((x / 7 + n) & 255);
        p[1] = static_cast<unsigned char>((y / 5 + n) & 255);
        p[2] = static_cast<unsigned char>((x + y) / 11 & 255);
      } else if ((y % 18) < 12 && x % 960 < 700 && (random() % 5) == 0) {  // text
        p[0] = p[1] = p[2] = 30;
      } else {  // windows and panels
        const unsigned char v = y < 30 ? 60 : (x / 960) % 2 ? 250 : 236;
        p[0] = p[1] = v;
        p[2] = static_cast<unsigned char>(v - 4);
      }
    }
  return Encode(rgb, kWidth, kHeight);
}

void Quick(benchmark::State& state, const QByteArray& file) {
  for (auto _ : state) {
    QImage image;
    if (kadrix::wayland::DecodePng(reinterpret_cast<const unsigned char*>(file.constData()),
                                   static_cast<size_t>(file.size()),
                                   image) != kadrix::wayland::PngDecode::Decoded)
      state.SkipWithError("not decoded");
    benchmark::DoNotOptimize(image.constBits());
  }
  state.counters["png_bytes"] = static_cast<double>(file.size());
}

void QtReader(benchmark::State& state, const QByteArray& file) {
  for (auto _ : state) {
    QByteArray copy = file;
    QBuffer buffer(&copy);
    QImageReader reader(&buffer, "png");
    reader.setAllocationLimit(4096);
    QImage image = reader.read();
    if (image.format() != QImage::Format_RGB32) image = image.convertToFormat(QImage::Format_RGB32);
    if (image.isNull()) state.SkipWithError("not decoded");
    benchmark::DoNotOptimize(image.constBits());
  }
}

}  // namespace

int main(int argc, char** argv) {
  static const QByteArray pattern = Pattern(), desktop = Desktop();
  benchmark::RegisterBenchmark("quick/pattern", Quick, pattern)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("qt/pattern", QtReader, pattern)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("quick/desktop", Quick, desktop)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("qt/desktop", QtReader, desktop)->Unit(benchmark::kMillisecond);
  static QByteArray file;
  if (const char* path = std::getenv("KADRIX_DECODE_FILE")) {
    QFile f(QString::fromLocal8Bit(path));
    if (f.open(QIODevice::ReadOnly)) file = f.readAll();
    benchmark::RegisterBenchmark("quick/file", Quick, file)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("qt/file", QtReader, file)->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
