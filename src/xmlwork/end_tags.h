// Internal to the reply reader: the index that finds end tags in one pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kadrix::xmlwork_detail {

// Every occurrence of an end tag "</" + name + ">" in text[begin, end), for
// names as the reader reads them: one arbitrary character followed by
// characters other than space, "/" and ">". Building reads the range about
// once; text must outlive the index.
class EndTagIndex {
 public:
  EndTagIndex(std::string_view text, std::size_t begin, std::size_t end);

  // The first position q >= from (counted from 0) where "</" + name + ">"
  // occurs wholly before limit (limit <= end); npos if there is none. Equals
  // PosFrom("</" + name + ">", text.substr(0, limit), from + 1) - 1 for every
  // from >= begin.
  std::size_t Find(std::string_view name, std::size_t from, std::size_t limit);

 private:
  struct Group {
    std::uint64_t hash;
    std::size_t at;      // its first occurrence
    std::size_t length;
    std::size_t first;   // where its positions begin in positions_
  };
  std::size_t Slot(std::uint64_t hash) const;
  std::uint64_t Hash(std::string_view s) const;

  std::string_view text_;
  std::uint64_t base_;
  std::size_t mask_ = 0;
  std::vector<std::size_t> slots_;  // group + 1, or 0 when free
  std::vector<Group> groups_;
  std::vector<std::size_t> positions_;
  std::string key_;
};

}  // namespace kadrix::xmlwork_detail
