// The reply reader: a small reader for the XML document that the upload server
// answers with. (API pinned here; the implementation comes with the reader.)
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kadrix {

struct TXMLAttr {
  std::string Name;
  std::string Value;
};
using TXMLAttrArr = std::vector<TXMLAttr>;

class TXMLElement;

class TXMLFile {
 public:
  TXMLAttrArr Header;
  std::string Source;
  std::unique_ptr<TXMLElement> Root;
  bool Parse();
};

}  // namespace kadrix
