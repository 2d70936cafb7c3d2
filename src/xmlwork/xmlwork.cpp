// The reply reader. See xmlwork.h for what each operation promises.
//
// Inside, positions count from 0. After the declaration the whole document
// lives in one normalised buffer, shared by every element's Text; the tree is
// read with an explicit stack instead of recursion, and end tags are found
// through an index of the buffer's end-tag candidates, so that the time and
// memory of a parse grow linearly with the document whatever its shape.
#include "xmlwork/xmlwork.h"

#include "xmlwork/end_tags.h"

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <utility>

namespace kadrix {

namespace {

using xmlwork_detail::EndTagIndex;

bool IsBlank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

std::string_view TrimView(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// Trims [begin, end) of text in place.
void TrimRange(std::string_view text, std::size_t& begin, std::size_t& end) {
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
}

struct StartTag {
  std::string_view name;  // as read, untrimmed
  TXMLAttrArr attributes;
  bool self_closing = false;
  std::size_t slash = 0;          // self-closing: where its "/" stands
  std::size_t content_begin = 0;  // with an end tag: just after the ">"
};

// Reads the start tag whose "<" is taken to stand at t (it is not tested),
// within text[.., end). False when the text ends before the tag does.
bool ReadStartTag(std::string_view text, std::size_t t, std::size_t end,
                  bool root, StartTag& tag) {
  std::size_t k = t + 1;
  if (k >= end) return false;
  const std::size_t name_begin = k++;
  while (k < end && text[k] != ' ' && text[k] != '/' && text[k] != '>') ++k;
  if (k >= end) return false;
  tag.name = text.substr(name_begin, k - name_begin);
  if (text[k] == '/') {
    tag.self_closing = true;
    tag.slash = k;
    return true;
  }
  if (text[k] == '>') {
    tag.content_begin = k + 1;
    return true;
  }
  // An attribute part: its first character is taken whatever it is.
  const std::size_t attr_begin = k + 1;
  if (attr_begin >= end) return false;
  bool in_quotes = text[attr_begin] == '"';
  std::size_t m = attr_begin + 1;
  for (; m < end; ++m) {
    const char c = text[m];
    if (c == '"') {
      in_quotes = !in_quotes;
    } else if (c == '/' && !in_quotes) {
      break;
    } else if (c == '>' && (!in_quotes || !root)) {
      break;
    }
  }
  if (m >= end) return false;
  tag.attributes = ParseAttributes(TrimView(text.substr(attr_begin, m - attr_begin)));
  if (text[m] == '/') {
    tag.self_closing = true;
    tag.slash = m;
  } else {
    tag.content_begin = m + 1;
  }
  return true;
}

}  // namespace

std::string TrimBlanks(std::string_view text) { return std::string(TrimView(text)); }

std::size_t PosFrom(std::string_view pattern, std::string_view text, std::size_t from) {
  if (from == 0) from = 1;
  if (pattern.size() > text.size()) return 0;
  const std::size_t last = text.size() - pattern.size() + 1;
  if (from > last) return 0;
  const std::size_t k = text.find(pattern, from - 1);
  return k == std::string_view::npos ? 0 : k + 1;
}

std::string NormalizeMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '>') {
      while (!out.empty() && out.back() == ' ') out.pop_back();
      out.push_back('>');
    } else if (c == '\t' || c == '\n' || c == '\r') {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

TXMLAttrArr ParseAttributes(std::string_view text) {
  TXMLAttrArr list;
  std::string name;
  std::string value;
  bool in_quotes = false;
  bool after_equals = false;
  for (char c : text) {
    if (in_quotes) {
      if (c == '"') {
        in_quotes = false;
      } else {
        value.push_back(c);
      }
    } else if (c == '=') {
      after_equals = !after_equals;
    } else if (c == '"') {
      in_quotes = true;
    } else if (IsBlank(c)) {
      list.push_back({std::move(name), std::move(value)});
      name.clear();
      value.clear();
      after_equals = false;
    } else if (after_equals) {
      value.push_back(c);
    } else {
      name.push_back(c);
    }
  }
  if (!name.empty()) list.push_back({std::move(name), std::move(value)});
  return list;
}

TXMLText::TXMLText(std::string text) { *this = std::move(text); }

TXMLText::TXMLText(std::shared_ptr<const std::string> buffer, std::size_t offset,
                   std::size_t length) {
  if (!buffer) return;
  offset_ = std::min(offset, buffer->size());
  length_ = std::min(length, buffer->size() - offset_);
  buffer_ = std::move(buffer);
}

TXMLText& TXMLText::operator=(std::string text) {
  offset_ = 0;
  length_ = text.size();
  if (text.empty()) {
    buffer_.reset();
  } else {
    buffer_ = std::make_shared<const std::string>(std::move(text));
  }
  return *this;
}

std::ostream& operator<<(std::ostream& out, const TXMLText& text) {
  return out << text.view();
}

TXMLElement::~TXMLElement() {
  // Take the subtree apart level by level, so that no destructor recurses.
  std::vector<std::unique_ptr<TXMLElement>> pending = std::move(Children);
  while (!pending.empty()) {
    std::unique_ptr<TXMLElement> element = std::move(pending.back());
    pending.pop_back();
    for (auto& child : element->Children) pending.push_back(std::move(child));
    element->Children.clear();
  }
}

bool TXMLElement::ParseContent() {
  Children.clear();
  const std::shared_ptr<const std::string> buffer = Text.buffer();
  if (!buffer) return false;
  const std::string_view text = *buffer;
  std::size_t begin = Text.offset();
  std::size_t end = begin + Text.size();
  TrimRange(text, begin, end);
  if (begin == end || text[begin] != '<') return false;

  EndTagIndex end_tags(text, begin, end);
  // One frame per element whose content is being read: where its next child
  // starts and where its trimmed content ends.
  struct Frame {
    TXMLElement* element;
    std::size_t next;
    std::size_t end;
  };
  std::vector<Frame> frames{{this, begin, end}};
  bool result = true;
  while (!frames.empty()) {
    const Frame frame = frames.back();
    StartTag tag;
    bool read = ReadStartTag(text, frame.next, frame.end, false, tag);
    std::size_t content_begin = 0;
    std::size_t content_end = 0;
    std::size_t after = 0;  // just past the element's last character
    if (read) {
      if (tag.self_closing) {
        after = tag.slash + 2;
      } else {
        const std::size_t q = end_tags.Find(tag.name, tag.content_begin, frame.end);
        if (q == std::string_view::npos) {
          read = false;
        } else {
          content_begin = tag.content_begin;
          content_end = q;
          after = q + tag.name.size() + 3;
        }
      }
    }
    if (!read) {
      if (frame.element == this) result = false;
      frames.pop_back();
      continue;
    }

    auto child = std::make_unique<TXMLElement>();
    child->Name = std::string(tag.name);
    child->Attributes = std::move(tag.attributes);
    if (!tag.self_closing) {
      child->Text = TXMLText(buffer, content_begin, content_end - content_begin);
    }
    TXMLElement* const added = child.get();
    frame.element->Children.push_back(std::move(child));

    // Where the parent goes on once this child's subtree is complete: past
    // blanks, if at least two characters are left.
    std::size_t next = after;
    while (next + 1 < frame.end && IsBlank(text[next])) ++next;
    if (next + 1 < frame.end) {
      frames.back().next = next;
    } else {
      frames.pop_back();
    }

    // Read the child's own content before its next sibling.
    std::size_t child_begin = content_begin;
    std::size_t child_end = content_end;
    TrimRange(text, child_begin, child_end);
    if (child_begin < child_end && text[child_begin] == '<') {
      frames.push_back({added, child_begin, child_end});
    }
  }
  return result;
}

bool TXMLFile::Parse() {
  Header.clear();
  Root.reset();
  const std::string_view document = TrimView(Source);
  if (document.size() < 8) return false;
  if (document.substr(0, 5) != "<?xml") return false;
  const std::size_t p = PosFrom("?>", document, 6);  // counted from 1
  if (p == 0) return false;
  // The declaration's attribute text: characters 7 to p - 1.
  Header = ParseAttributes(TrimView(p > 7 ? document.substr(6, p - 7) : std::string_view()));

  auto rest = std::make_shared<const std::string>(
      NormalizeMarkup(TrimView(document.substr(p + 1))));
  const std::string_view text = *rest;
  if (text.empty() || text[0] != '<') return false;

  Root = std::make_unique<TXMLElement>();
  StartTag tag;
  if (!ReadStartTag(text, 0, text.size(), true, tag)) return false;
  Root->Attributes = std::move(tag.attributes);
  std::size_t content_begin = 0;
  std::size_t content_end = 0;
  if (!tag.self_closing) {
    std::string end_tag = "</";
    end_tag.append(tag.name).push_back('>');
    const std::size_t q = PosFrom(end_tag, text, tag.content_begin + 1);
    if (q == 0) return false;
    content_begin = tag.content_begin;
    content_end = q - 1;
  }
  Root->Name = TrimBlanks(tag.name);
  TrimRange(text, content_begin, content_end);
  if (content_begin < content_end) {
    Root->Text = TXMLText(rest, content_begin, content_end - content_begin);
    Root->ParseContent();
  }
  return true;
}

}  // namespace kadrix
