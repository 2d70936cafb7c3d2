#include "xmlwork/end_tags.h"

#include <algorithm>
#include <chrono>

namespace kadrix::xmlwork_detail {

namespace {

constexpr std::uint64_t kMod = (std::uint64_t{1} << 61) - 1;

// a * b modulo 2^61 - 1, for a, b < 2^61, without 128-bit integers.
std::uint64_t MulMod(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t l1 = a & 0xffffffffu, h1 = a >> 32;
  const std::uint64_t l2 = b & 0xffffffffu, h2 = b >> 32;
  const std::uint64_t l = l1 * l2, m = l1 * h2 + l2 * h1, h = h1 * h2;
  std::uint64_t r = (l & kMod) + (l >> 61) + (h << 3) + (m >> 29) + (m << 35 >> 3) + 1;
  r = (r & kMod) + (r >> 61);
  r = (r & kMod) + (r >> 61);
  return r - 1;
}

// A random base for the string hash (a polynomial modulo 2^61 - 1), so that
// a hostile document cannot make many different end tags share one hash.
// splitmix64 over the clock and an address: cheap, never throws.
std::uint64_t RandomBase() {
  static int anchor;
  std::uint64_t x =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
      reinterpret_cast<std::uintptr_t>(&anchor);
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return (x % (kMod - 256)) + 256;
}

}  // namespace

std::uint64_t EndTagIndex::Hash(std::string_view s) const {
  std::uint64_t h = s.size();
  for (unsigned char c : s) {
    h = MulMod(h, base_) + c + 1;
    if (h >= kMod) h -= kMod;
  }
  return h;
}

std::size_t EndTagIndex::Slot(std::uint64_t hash) const {
  return static_cast<std::size_t>((hash * 0x9e3779b97f4a7c15ULL) >> 32) & mask_;
}

// An occurrence at q is exactly the candidate that runs from a "</" at q to
// the first space, "/" or ">" at or after q + 3, when that character is a ">".
// Candidates built this way never overlap. Equal candidates share a group,
// found through an open-addressing table; each group lists its positions in
// increasing order.
EndTagIndex::EndTagIndex(std::string_view text, std::size_t begin, std::size_t end)
    : text_(text), base_(RandomBase()) {
  end = std::min(end, text.size());
  struct Candidate {
    std::uint64_t hash;
    std::size_t at;
    std::size_t length;
  };
  std::vector<Candidate> found;
  for (std::size_t q = begin; q + 3 < end; ++q) {
    if (text[q] != '<' || text[q + 1] != '/') continue;
    std::size_t k = q + 3;
    while (k < end && text[k] != ' ' && text[k] != '/' && text[k] != '>') ++k;
    if (k == end || text[k] != '>') continue;
    found.push_back({Hash(text.substr(q, k + 1 - q)), q, k + 1 - q});
    q = k;  // no candidate starts before this one's ">"
  }
  std::size_t capacity = 16;
  while (capacity < 2 * found.size()) capacity *= 2;
  mask_ = capacity - 1;
  slots_.assign(capacity, 0);
  std::vector<std::size_t> group_of(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) {
    const Candidate& c = found[i];
    const std::string_view token = text.substr(c.at, c.length);
    std::size_t slot = Slot(c.hash);
    for (; slots_[slot] != 0; slot = (slot + 1) & mask_) {
      const Group& g = groups_[slots_[slot] - 1];
      if (g.hash == c.hash && g.length == c.length && text.substr(g.at, g.length) == token) break;
    }
    if (slots_[slot] == 0) {
      groups_.push_back({c.hash, c.at, c.length, 0});
      slots_[slot] = groups_.size();
    }
    group_of[i] = slots_[slot] - 1;
  }
  // Positions grouped, each group in increasing order (found is in order).
  std::vector<std::size_t> fill(groups_.size() + 1, 0);
  for (std::size_t g : group_of) ++fill[g + 1];
  for (std::size_t g = 1; g < fill.size(); ++g) fill[g] += fill[g - 1];
  for (std::size_t g = 0; g < groups_.size(); ++g) groups_[g].first = fill[g];
  positions_.resize(found.size());
  for (std::size_t i = 0; i < found.size(); ++i) positions_[fill[group_of[i]]++] = found[i].at;
}

std::size_t EndTagIndex::Find(std::string_view name, std::size_t from, std::size_t limit) {
  key_.assign("</").append(name).push_back('>');
  const std::uint64_t hash = Hash(key_);
  for (std::size_t slot = Slot(hash); slots_[slot] != 0; slot = (slot + 1) & mask_) {
    const std::size_t g = slots_[slot] - 1;
    const Group& group = groups_[g];
    if (group.hash != hash || group.length != key_.size() ||
        text_.substr(group.at, group.length) != key_) {
      continue;
    }
    const std::size_t last = g + 1 < groups_.size() ? groups_[g + 1].first : positions_.size();
    const auto first_at = positions_.begin() + static_cast<std::ptrdiff_t>(group.first);
    const auto last_at = positions_.begin() + static_cast<std::ptrdiff_t>(last);
    const auto at = std::lower_bound(first_at, last_at, from);
    if (at == last_at || *at + key_.size() > limit) return std::string_view::npos;
    return *at;
  }
  return std::string_view::npos;
}

}  // namespace kadrix::xmlwork_detail
