// How fast the reply reader reads a normal reply and hostile ones (about one
// megabyte, nested 100,000 levels deep or flat), and how much memory the
// process needed at its peak (max_rss_mb, for the whole run so far).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>

#include "xmlwork/xmlwork.h"

namespace {

const char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

// Three characters from [0-9A-Za-z]: 238,328 distinct names.
std::string Name(int i) {
  static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string name;
  for (int k = 0; k < 3; ++k, i /= 62) name += digits[i % 62];
  return name;
}

std::string Nested(int depth, bool distinct) {
  std::string s = kDeclaration;
  for (int i = 0; i < depth; ++i) s += "<" + (distinct ? Name(i) : std::string("abc")) + ">";
  s += "core";
  for (int i = depth - 1; i >= 0; --i) s += "</" + (distinct ? Name(i) : std::string("abc")) + ">";
  return s;
}

void Run(benchmark::State& state, const std::string& source) {
  for (auto _ : state) {
    kadrix::TXMLFile file;
    file.Source = source;
    benchmark::DoNotOptimize(file.Parse());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * source.size()));
  state.counters["input_kb"] = static_cast<double>(source.size()) / 1024;
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["max_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024;
}

void BM_Reply(benchmark::State& state) {
  Run(state, std::string(kDeclaration) + "<picture link=\"http://example.test/pic/1.png\"></picture>\r\n");
}
BENCHMARK(BM_Reply);

void BM_NestedDistinct100k(benchmark::State& state) { Run(state, Nested(100000, true)); }
BENCHMARK(BM_NestedDistinct100k)->Unit(benchmark::kMillisecond);

void BM_NestedIdentical100k(benchmark::State& state) { Run(state, Nested(100000, false)); }
BENCHMARK(BM_NestedIdentical100k)->Unit(benchmark::kMillisecond);

// 100,000 siblings, each with an attribute.
void BM_Flat100k(benchmark::State& state) {
  std::string s = std::string(kDeclaration) + "<r>";
  for (int i = 0; i < 100000; ++i) s += "<" + Name(i) + " v=\"1\"/>";
  Run(state, s + "</r>");
}
BENCHMARK(BM_Flat100k)->Unit(benchmark::kMillisecond);

// End-tag look-alikes and long runs of spaces before ">" (a megabyte each).
void BM_Lookalikes(benchmark::State& state) {
  std::string s = std::string(kDeclaration) + "<r><a>";
  while (s.size() < (1u << 20)) s += "</</a </ab" + std::string(64, ' ') + ">";
  Run(state, s + "</a></r>");
}
BENCHMARK(BM_Lookalikes)->Unit(benchmark::kMillisecond);

// A megabyte of the smallest elements: about 260,000 children.
void BM_TinyElements(benchmark::State& state) {
  std::string s = std::string(kDeclaration) + "<r>";
  while (s.size() < (1u << 20)) s += "<a/>";
  Run(state, s + "</r>");
}
BENCHMARK(BM_TinyElements)->Unit(benchmark::kMillisecond);

// A root with a 4 KB name and a megabyte of near-miss end tags for it.
void BM_RootNameNearMisses(benchmark::State& state) {
  const std::string name(4096, 'n');
  std::string s = std::string(kDeclaration) + "<" + name + ">";
  while (s.size() < (1u << 20)) s += "</" + name.substr(0, 4000) + "x";
  Run(state, s + "</" + name + ">");
}
BENCHMARK(BM_RootNameNearMisses)->Unit(benchmark::kMillisecond);

}  // namespace
