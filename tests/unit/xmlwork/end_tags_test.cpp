#include "xmlwork/end_tags.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "xmlwork/xmlwork.h"

namespace kadrix {
namespace {

// The index must answer exactly what the plain search answers, for every
// start and limit, on texts full of end-tag look-alikes.
TEST(EndTagIndex, AnswersLikePosFrom) {
  // Names as the reader reads them: any first character, then no space,
  // "/" or ">".
  const std::string names[] = {"a", "b", "ab", "ba", ">", "/", " ", " a", "<", "a\tb", "<a", "\"", "aa"};
  const std::string pieces[] = {"<", "/", ">", "a", "b", " ", "\t", "</", "</a>", "</ab>", "<//>", "</>>", "</ a>"};
  std::mt19937 random(7);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int n = static_cast<int>(random() % 16);
    for (int i = 0; i < n; ++i) text += pieces[random() % std::size(pieces)];
    const std::size_t begin = random() % (text.size() + 1);
    xmlwork_detail::EndTagIndex index(text, begin, text.size());
    for (const std::string& name : names) {
      const std::string tag = "</" + name + ">";
      for (std::size_t limit = begin; limit <= text.size(); ++limit) {
        for (std::size_t from = begin; from <= limit; ++from) {
          const std::size_t expected = PosFrom(tag, std::string_view(text).substr(0, limit), from + 1);
          const std::size_t found = index.Find(name, from, limit);
          ASSERT_EQ(found, expected == 0 ? std::string_view::npos : expected - 1)
              << "name '" << name << "' in '" << text << "' from " << from << " limit " << limit;
        }
      }
    }
  }
}

TEST(EndTagIndex, HandlesEmptyAndTinyRanges) {
  const std::string text = "</a></a>";
  xmlwork_detail::EndTagIndex empty(text, 3, 3);
  EXPECT_EQ(empty.Find("a", 3, 3), std::string_view::npos);
  xmlwork_detail::EndTagIndex tail(text, 4, text.size());
  EXPECT_EQ(tail.Find("a", 4, text.size()), 4u);
  EXPECT_EQ(tail.Find("a", 5, text.size()), std::string_view::npos);
  EXPECT_EQ(tail.Find("a", 4, text.size() - 1), std::string_view::npos);
}

}  // namespace
}  // namespace kadrix
