// The settings file: a small hand-editable text file of named values.
//
//   # a comment (also "; a comment"); blank lines and unknown names are kept
//   SendURL     = "http://uploads.example/sshots/load.php"
//   SendPwd     = <keyring>
//
// Kinds of value (the part after "=", spaces around it ignored):
//   "..."       a text. Escapes: \" \\ \n \r \t and \uXXXX (one UTF-16 unit, hex);
//               any other character stands for itself (UTF-8).
//   (nothing)   an empty text.
//   <keyring>   the password is kept in the Secret Service; only under a password
//               name (SendPwd, ProxyPwd).
//   anything else -- an unquoted word or number, a list, a broken quote, text after
//               the closing quote, bytes that are not UTF-8, a line of a known name
//               without "=", <keyring> under another name -- is a value of another
//               kind, which the settings rules reject by name.
// Names are matched without regard to ASCII case; the first line of a name counts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/store.h"

namespace kadrix::settings_file {

inline constexpr std::string_view kKeyringMarker = "<keyring>";

// Whether `name` is one of the two password names.
bool IsPasswordName(std::u16string_view name);

// `text` as a quoted value; UnquoteText(QuoteText(t)) == t for every UTF-16 text.
std::string QuoteText(std::u16string_view text);
// The text of a quoted value (the quotes included, nothing after them); nullopt when
// it is not a well-formed quoted value.
std::optional<std::u16string> UnquoteText(std::string_view quoted);

struct Value {
  ValueType Type = ValueType::Text;
  std::u16string Text;  // Text: the text
  std::string Raw;      // the value as written in the file (trimmed)
};

class SettingsFile {
 public:
  SettingsFile() = default;
  // Any content parses; what a line means is decided when it is looked up.
  static SettingsFile Parse(std::string_view content);

  // The value of `name`; nullopt when no line names it.
  std::optional<Value> Find(std::u16string_view name) const;
  // Sets `name` to a text, in place of its first line (later lines of the name are
  // dropped), or on a new line at the end.
  void SetText(std::u16string_view name, std::u16string_view text);
  // Marks `name` as kept in the Secret Service.
  void SetKeyringMarker(std::u16string_view name);

  // The file's content: the lines as read, with the changes made.
  std::string Format() const;

 private:
  void SetLine(std::u16string_view name, std::string line);
  std::vector<std::string> lines_;
};

}  // namespace kadrix::settings_file
