// A slow, straightforward reader of the reply documents: positions from 1,
// copied texts, recursion per level and the literal repeated normalisation.
// It follows the reader's rules step by step and serves as the oracle for the
// fast reader in the unit tests and the fuzz target. Small inputs only: its
// time is quadratic and its recursion as deep as the document.
#pragma once

#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "xmlwork/xmlwork.h"

namespace kadrix::reference {

struct Element {
  std::string name;
  TXMLAttrArr attributes;
  std::string text;
  std::vector<Element> children;
};

struct Document {
  bool ok = false;
  TXMLAttrArr header;
  bool has_root = false;
  Element root;
};

inline bool Blank(char c) { return c == 9 || c == 10 || c == 13 || c == 32; }

inline std::string Trim(std::string s) {
  while (!s.empty() && Blank(s.front())) s.erase(0, 1);
  while (!s.empty() && Blank(s.back())) s.pop_back();
  return s;
}

// s[from..to] counted from 1, both ends included; empty when to < from.
inline std::string Copy(const std::string& s, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t k = from; k <= to && k <= s.size(); ++k) out += s[k - 1];
  return out;
}

inline std::size_t Pos(const std::string& pattern, const std::string& text, std::size_t from) {
  const long last = static_cast<long>(text.size()) - static_cast<long>(pattern.size()) + 1;
  if (static_cast<long>(from) > last) return 0;
  for (long k = static_cast<long>(from); k <= last; ++k) {
    bool same = true;
    for (std::size_t i = 0; i < pattern.size() && same; ++i) {
      same = text[static_cast<std::size_t>(k) - 1 + i] == pattern[i];
    }
    if (same) return static_cast<std::size_t>(k);
  }
  return 0;
}

inline std::string Normalize(std::string s) {
  for (char& c : s) {
    if (c == 9 || c == 10 || c == 13) c = ' ';
  }
  for (;;) {
    const std::size_t p = Pos(" >", s, 1);  // the space is at p
    if (p == 0) return s;
    std::size_t j = p;
    while (j > 0 && s[j - 1] == ' ') --j;
    s = Copy(s, 1, j) + Copy(s, p + 1, s.size());
  }
}

inline TXMLAttrArr Attributes(const std::string& text) {
  TXMLAttrArr list;
  std::string name, value;
  bool quoted = false, equals = false;
  for (char c : text) {
    if (quoted) {
      if (c == '"') quoted = false; else value += c;
    } else if (c == '=') {
      equals = !equals;
    } else if (c == '"') {
      quoted = true;
    } else if (Blank(c)) {
      list.push_back({name, value});
      name.clear();
      value.clear();
      equals = false;
    } else {
      (equals ? value : name) += c;
    }
  }
  if (!name.empty()) list.push_back({name, value});
  return list;
}

struct Tag {
  std::string name;
  TXMLAttrArr attributes;
  std::string content;
  std::size_t last = 0;  // the element's last character
};

// Reads the element whose "<" is taken to stand at t in s.
inline bool ReadElement(const std::string& s, std::size_t t, bool root, Tag& tag,
                        bool& attributes_read) {
  attributes_read = false;
  const std::size_t n = s.size();
  if (t + 1 > n) return false;
  std::size_t k = t + 1;
  tag.name = s[k - 1];
  ++k;
  while (k <= n && s[k - 1] != ' ' && s[k - 1] != '/' && s[k - 1] != '>') tag.name += s[k++ - 1];
  if (k > n) return false;
  bool self_closing = s[k - 1] == '/';
  std::size_t end = k;  // the end mark
  if (s[k - 1] == ' ') {
    std::size_t m = k + 1;
    if (m > n) return false;
    std::string text(1, s[m - 1]);
    bool quoted = s[m - 1] == '"';
    ++m;
    for (;; ++m) {
      if (m > n) return false;
      const char c = s[m - 1];
      if (c == '/' && !quoted) break;
      if (c == '>' && (!quoted || !root)) break;
      if (c == '"') quoted = !quoted;
      text += c;
    }
    tag.attributes = Attributes(Trim(text));
    attributes_read = true;
    self_closing = s[m - 1] == '/';
    end = m;
  }
  if (self_closing) {
    tag.content.clear();
    tag.last = end + 1;
    return true;
  }
  const std::string end_tag = "</" + tag.name + ">";
  const std::size_t q = Pos(end_tag, s, end + 1);
  if (q == 0) return false;
  tag.content = Copy(s, end + 1, q - 1);
  tag.last = q + end_tag.size() - 1;
  return true;
}

inline bool ParseContent(Element& e) {
  e.children.clear();
  const std::string s = Trim(e.text);
  if (s.empty() || s[0] != '<') return false;
  std::size_t t = 1;
  for (;;) {
    Tag tag;
    bool attributes_read;
    if (!ReadElement(s, t, false, tag, attributes_read)) return false;
    e.children.push_back({tag.name, tag.attributes, tag.content, {}});
    ParseContent(e.children.back());
    t = tag.last + 1;
    while (t < s.size() && Blank(s[t - 1])) ++t;
    if (t >= s.size()) return true;
  }
}

inline Document Parse(const std::string& source) {
  Document doc;
  const std::string d = Trim(source);
  if (d.size() < 8) return doc;
  if (Copy(d, 1, 5) != "<?xml") return doc;
  const std::size_t p = Pos("?>", d, 6);
  if (p == 0) return doc;
  doc.header = Attributes(Trim(Copy(d, 7, p - 1)));
  const std::string r = Normalize(Trim(Copy(d, p + 2, d.size())));
  if (r.empty() || r[0] != '<') return doc;
  doc.has_root = true;
  Tag tag;
  bool attributes_read;
  const bool ok = ReadElement(r, 1, true, tag, attributes_read);
  if (attributes_read) doc.root.attributes = tag.attributes;
  if (!ok) return doc;
  doc.root.name = Trim(tag.name);
  doc.root.text = Trim(tag.content);
  if (!doc.root.text.empty()) ParseContent(doc.root);
  doc.ok = true;
  return doc;
}

// A one-line picture of a tree: name[n=v;...]"text"(children...).
inline void DumpAttributes(std::ostringstream& out, const TXMLAttrArr& list) {
  out << '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    out << (i ? ";" : "") << list[i].Name << '=' << list[i].Value;
  }
  out << ']';
}

inline std::string Dump(const Element& e) {
  std::ostringstream out;
  out << e.name;
  DumpAttributes(out, e.attributes);
  out << '"' << e.text << '"';
  if (!e.children.empty()) {
    out << '(';
    for (std::size_t i = 0; i < e.children.size(); ++i) out << (i ? " " : "") << Dump(e.children[i]);
    out << ')';
  }
  return out.str();
}

inline std::string Dump(const TXMLElement& e) {
  std::ostringstream out;
  out << e.Name;
  DumpAttributes(out, e.Attributes);
  out << '"' << e.Text << '"';
  if (!e.Children.empty()) {
    out << '(';
    for (std::size_t i = 0; i < e.Children.size(); ++i) out << (i ? " " : "") << Dump(*e.Children[i]);
    out << ')';
  }
  return out.str();
}

// The whole outcome of a parse on one line, for comparing two readers.
inline std::string Dump(const Document& d) {
  std::ostringstream out;
  out << (d.ok ? "true " : "false ");
  DumpAttributes(out, d.header);
  out << ' ' << (d.has_root ? Dump(d.root) : std::string("-"));
  return out.str();
}

inline std::string Dump(bool ok, const TXMLFile& f) {
  std::ostringstream out;
  out << (ok ? "true " : "false ");
  DumpAttributes(out, f.Header);
  out << ' ' << (f.Root ? Dump(*f.Root) : std::string("-"));
  return out.str();
}

}  // namespace kadrix::reference
