// The reply reader: a small reader for the XML document that the upload server
// answers with.
//
// It accepts a narrow subset of XML: a declaration ("<?xml ... ?>"), then one
// root element whose content is read as a sequence of child elements; anything
// else stays raw text. Upload servers in the field are tuned to exactly what
// this reader answers, quirks included, so its rules are kept to the byte.
//
// Texts are 8-bit strings handled as plain bytes (no code-page conversion, no
// entity decoding); comparisons are byte for byte and case-sensitive. Positions
// in the public functions count from 1, and 0 means "not found". The reader's
// blanks are exactly TAB (9), LF (10), CR (13) and space (32).
//
// Nothing here throws on bad input or reads outside its text. Work and memory
// grow linearly with the size of the input, whatever its shape: nesting does
// not recurse, and every element's Text is a view of one shared copy of the
// document rather than a copy of its own.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kadrix {

// One attribute: Name may be empty; Value has no surrounding double quotes and
// is empty when the attribute has none.
struct TXMLAttr {
  std::string Name;
  std::string Value;
};
// Attributes in the order of the text; duplicates and empty names stay.
using TXMLAttrArr = std::vector<TXMLAttr>;

// Returns text without blanks (TAB, LF, CR, space) at either end. Blanks inside
// stay; NUL, vertical tab, form feed and bytes >= 128 are not blanks. An empty
// or all-blank text gives "".
std::string TrimBlanks(std::string_view text);

// Returns the 1-based position of the first occurrence of pattern in text that
// begins at position `from` or later, or 0 if there is none. Answers 0 without
// comparing when the pattern no longer fits from `from` on (also when it is
// longer than text). A `from` of 0 counts as 1. An empty pattern is found at
// `from` itself while `from` <= size(text) + 1.
std::size_t PosFrom(std::string_view pattern, std::string_view text,
                    std::size_t from);

// Returns text with every TAB, LF and CR turned into a space and then every
// run of spaces directly followed by ">" removed (the ">" stays), anywhere in
// the text: in tags, quoted values and content alike. Other runs of spaces are
// kept. One pass, linear time.
std::string NormalizeMarkup(std::string_view text);

// Splits the attribute part of a tag into entries. Outside double quotes a
// blank ends an entry (appended even when name and value are both empty), "="
// toggles between name and value, and a double quote opens a quoted run. Inside
// one every character but the closing quote goes to the value, even before any
// "=". Quotes are never stored; nothing is unescaped. At the end of the text
// the last entry is appended only if its name is not empty. "" gives {}.
TXMLAttrArr ParseAttributes(std::string_view text);

// An element's Text: a read-only 8-bit text that may be a view of a larger
// shared buffer (the whole document), so that a deep tree holds one copy of
// its document instead of one per level. Behaves like a std::string_view for
// reading, compares with strings, and can be assigned a std::string.
class TXMLText {
 public:
  TXMLText() = default;
  TXMLText(std::string text);  // NOLINT: implicit, like a string
  TXMLText(const char* text)  // NOLINT; a null pointer gives ""
      : TXMLText(text ? std::string(text) : std::string()) {}
  // A view of (*buffer)[offset, offset + length); clamped to the buffer.
  TXMLText(std::shared_ptr<const std::string> buffer, std::size_t offset,
           std::size_t length);

  TXMLText& operator=(std::string text);
  TXMLText& operator=(const char* text) {
    return *this = text ? std::string(text) : std::string();
  }

  std::string_view view() const {
    return buffer_ ? std::string_view(*buffer_).substr(offset_, length_)
                   : std::string_view();
  }
  operator std::string_view() const { return view(); }  // NOLINT
  std::string str() const { return std::string(view()); }
  std::size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  char operator[](std::size_t i) const { return view()[i]; }

  // The shared buffer and where this text lies in it (no buffer for a text
  // made empty or assigned "").
  const std::shared_ptr<const std::string>& buffer() const { return buffer_; }
  std::size_t offset() const { return offset_; }

  friend bool operator==(const TXMLText& a, const TXMLText& b) {
    return a.view() == b.view();
  }
  friend bool operator==(const TXMLText& a, std::string_view b) {
    return a.view() == b;
  }
  friend bool operator==(const TXMLText& a, const std::string& b) {
    return a.view() == b;
  }
  friend bool operator==(const TXMLText& a, const char* b) {
    return a.view() == std::string_view(b);
  }

 private:
  std::shared_ptr<const std::string> buffer_;
  std::size_t offset_ = 0;
  std::size_t length_ = 0;
};
std::ostream& operator<<(std::ostream& out, const TXMLText& text);

class TXMLElement {
 public:
  std::string Name;          // the tag name (trimmed only for the root)
  TXMLAttrArr Attributes;    // the start tag's attributes, in order
  TXMLText Text;             // raw content, children's markup included
  std::vector<std::unique_ptr<TXMLElement>> Children;  // document order

  TXMLElement() = default;
  // Destroys the subtree without recursion, so any depth is safe.
  ~TXMLElement();
  TXMLElement(const TXMLElement&) = delete;
  TXMLElement& operator=(const TXMLElement&) = delete;

  // Reads Text into Children, and each new child's Text into its own
  // Children, down the whole subtree; a child's subtree is complete before its
  // next sibling is read. Children is emptied first; Text is never changed.
  // Returns false when TrimBlanks(Text) is empty or does not begin with "<",
  // when a start tag runs to the end of the text, or when an end tag is
  // missing; Children then keeps what was read before the failure (each child
  // with its subtree). A child's own result is not used. Content that is not a
  // sequence of elements (text, comments, CDATA) stays in Text unread.
  // Elements other than the root: the name runs from the character after "<"
  // (whatever it is) to the first space, "/" or ">"; a quoted attribute value
  // protects "/" but not ">"; the content ends at the first "</name>" after
  // the start tag, whatever stands between; a self-closing tag ends one
  // character after its "/", which is not looked at. After an element, blanks
  // are skipped; if fewer than two characters are left the text is read (true),
  // else the next character is taken to be the next "<" without being tested.
  // Names and texts of children are stored untrimmed. Iterative: any depth is
  // safe.
  bool ParseContent();
};

class TXMLFile {
 public:
  TXMLAttrArr Header;                 // the declaration's attributes
  std::string Source;                 // the document; Parse never changes it
  std::unique_ptr<TXMLElement> Root;  // the root element, or none

  // Reads Source into Header and Root, starting afresh: Header is emptied and
  // any previous tree destroyed first. Requires, after trimming blanks, at
  // least 8 characters, a lower-case "<?xml" at the start, a "?>" from the
  // sixth character on, and then an element (the rest is normalised with
  // NormalizeMarkup); inside the root's start tag a quoted value protects ">"
  // and "/". Returns true once the root element and its end tag are read
  // (whatever the root's ParseContent answers; nothing after the root is
  // looked at), with Root->Name and Root->Text trimmed. Returns false, never
  // throwing, when the declaration or root is missing or unreadable; Header
  // then holds the declaration's attributes if the declaration was read, and
  // Root, if the failure came after it was created, holds only the attributes
  // read so far (empty Name and Text, no children).
  bool Parse();
};

}  // namespace kadrix
