// Fuzzes the reply reader. Beyond "no crash" it checks that a parse is
// deterministic and repeatable, that the texts of the tree keep the promises of
// normalisation, that an element re-read from a copy of its Text gives the same
// children, and that for small inputs the result (and every text helper) agrees
// with the slow literal reader in reference.h.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/xmlwork/reference.h"
#include "xmlwork/xmlwork.h"

namespace {

using namespace kadrix;

// Small enough for the reference reader's quadratic time and recursion.
constexpr std::size_t kReferenceLimit = 4096;

void Check(bool condition, const char* what, const std::string& input) {
  if (condition) return;
  std::fprintf(stderr, "invariant broken: %s\ninput (%zu bytes)\n", what, input.size());
  std::abort();
}

// Walks the tree without recursion and checks the promises about its texts.
void CheckTree(const TXMLFile& file, const std::string& input) {
  if (!file.Root) return;
  std::vector<const TXMLElement*> pending{file.Root.get()};
  while (!pending.empty()) {
    const TXMLElement* e = pending.back();
    pending.pop_back();
    Check(e->Name.find_first_of("\t\r\n") == std::string::npos, "name holds TAB/CR/LF", input);
    const std::string_view text = e->Text;
    Check(text.find_first_of("\t\r\n") == std::string::npos, "text holds TAB/CR/LF", input);
    Check(text.find(" >") == std::string::npos, "text holds a space before >", input);
    Check(e->Name.find(" >") == std::string::npos, "name holds a space before >", input);
    // (A value may hold " >": the quotes of `a=" "">"` are dropped.)
    for (const auto& a : e->Attributes) {
      Check(a.Value.find_first_of("\t\r\n\"") == std::string::npos, "value holds TAB/CR/LF/quote", input);
    }
    // Every text below the root is a view of the root's buffer.
    if (e != file.Root.get() && !e->Text.empty()) {
      Check(e->Text.buffer() == file.Root->Text.buffer(), "text not shared with the root", input);
    }
    for (const auto& child : e->Children) pending.push_back(child.get());
  }
}

void CheckDocument(const std::string& input) {
  TXMLFile first;
  first.Source = input;
  const bool ok = first.Parse();
  Check(first.Source == input, "Parse changed Source", input);
  CheckTree(first, input);
  Check(!ok || (first.Root && first.Root->Name == TrimBlanks(first.Root->Name)), "root name untrimmed", input);

  if (input.size() > kReferenceLimit) return;
  const std::string dump = reference::Dump(ok, first);

  TXMLFile second;
  second.Source = input;
  Check(reference::Dump(second.Parse(), second) == dump, "two parses differ", input);
  Check(reference::Dump(first.Parse(), first) == dump, "second Parse of one document differs", input);

  const reference::Document expected = reference::Parse(input);
  if (reference::Dump(expected) != dump) {
    std::fprintf(stderr, "fast:      %s\nreference: %s\n", dump.c_str(), reference::Dump(expected).c_str());
    Check(false, "differs from the reference reader", input);
  }

  // The root's content re-read from a copy of its text.
  if (first.Root && !first.Root->Text.empty()) {
    TXMLElement copy;
    copy.Text = first.Root->Text.str();
    copy.ParseContent();
    copy.Name = first.Root->Name;
    copy.Attributes = first.Root->Attributes;
    Check(reference::Dump(copy) == reference::Dump(*first.Root), "re-read content differs", input);
  }
}

void CheckHelpers(const std::string& input) {
  if (input.size() > kReferenceLimit) return;
  Check(TrimBlanks(input) == reference::Trim(input), "TrimBlanks", input);
  Check(NormalizeMarkup(input) == reference::Normalize(input), "NormalizeMarkup", input);
  const TXMLAttrArr fast = ParseAttributes(input);
  const TXMLAttrArr slow = reference::Attributes(input);
  Check(fast.size() == slow.size(), "ParseAttributes count", input);
  for (std::size_t i = 0; i < fast.size() && i < slow.size(); ++i) {
    Check(fast[i].Name == slow[i].Name && fast[i].Value == slow[i].Value, "ParseAttributes entry", input);
  }
  // PosFrom with a pattern cut from the input's first bytes.
  if (!input.empty()) {
    const std::size_t length = 1 + static_cast<unsigned char>(input[0]) % 4;
    const std::string pattern = input.substr(1, length);
    if (!pattern.empty()) {
      for (std::size_t from = 0; from <= input.size() + 2; from += 1 + from / 8) {
        Check(PosFrom(pattern, input, from) == reference::Pos(pattern, input, from == 0 ? 1 : from),
              "PosFrom", input);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  CheckDocument(input);
  // The same bytes behind a declaration, so that mutations need not keep one.
  CheckDocument("<?xml?>" + input);
  CheckHelpers(input);
  return 0;
}
