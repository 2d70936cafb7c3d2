// An in-memory settings store for tests: one key holding a map of named, typed
// values, with switches that make single operations fail, and a password
// "protection" that is reversible, bound to a user and detects damage, but is not
// the plain text.
//
//   kadrix::fakes::FakeSettingsStore store;
//   store.SetText(u"SendURL", u"http://127.0.0.1:8080/up.php");
//   store.SetPassword(u"SendPwd", u"secret");              // protected for store.User
//   store.SetPassword(u"ProxyPwd", u"x", "someone-else");  // another user's data
//   store.FailWrite.insert(u"ProxyServer");
//   kadrix::TConfig c; kadrix::LoadConfig(c, store);
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/store.h"

namespace kadrix::fakes {

class FakeSettingsStore : public SettingsStore {
 public:
  struct Value {
    ValueType Type = ValueType::Text;
    std::vector<uint8_t> Data;
    friend bool operator==(const Value&, const Value&) = default;
  };

  // The key's values. Meaningful while KeyExists.
  std::map<std::u16string, Value, std::less<>> Values;
  bool KeyExists = false;

  // The current user; protected data carries the user it was made for.
  std::string User = "tester";

  // Switches.
  bool FailOpenExisting = false;  // the key exists but cannot be opened with full access
  bool FailCreate = false;        // the key cannot be opened or created for writing
  std::set<std::u16string, std::less<>> FailQuery;  // the value reads as missing
  std::set<std::u16string, std::less<>> FailRead;   // the data read fails
  std::set<std::u16string, std::less<>> FailWrite;  // the write fails, nothing changes
  bool FailCommit = false;  // the commit fails (the writes, value by value, stay)

  // What happened, in order: "open", "create", "query:Name", "read:Name",
  // "write:Name", "commit", "close".
  std::vector<std::string> Log;
  int OpenKeys = 0;  // keys handed out and not yet closed

  // --- seam ---
  std::unique_ptr<SettingsKey> OpenExisting() override {
    Log.push_back("open");
    if (!KeyExists || FailOpenExisting) return nullptr;
    return std::make_unique<Key>(*this);
  }
  std::unique_ptr<SettingsKey> OpenOrCreate() override {
    Log.push_back("create");
    if (FailCreate) return nullptr;
    KeyExists = true;
    return std::make_unique<Key>(*this);
  }

  // --- helpers for tests ---
  // A text value: UTF-16LE followed by one NUL, as written by the seam.
  void SetText(std::u16string_view name, std::u16string_view text,
               ValueType type = ValueType::Text) {
    SetRaw(name, type, EncodeText(text));
  }
  void SetRaw(std::u16string_view name, ValueType type, std::vector<uint8_t> data) {
    KeyExists = true;
    Values[std::u16string(name)] = Value{type, std::move(data)};
  }
  // A password protected for `user` (the current user when empty).
  void SetPassword(std::u16string_view name, std::u16string_view password, std::string user = {}) {
    SetRaw(name, ValueType::Protected, Protect(password, user.empty() ? User : user));
  }

  const Value* Find(std::u16string_view name) const {
    auto it = Values.find(name);
    return it == Values.end() ? nullptr : &it->second;
  }
  // The text of a Text/ExpandText value (up to the first NUL); nullopt otherwise.
  std::optional<std::u16string> TextOf(std::u16string_view name) const {
    const Value* v = Find(name);
    if (!v || (v->Type != ValueType::Text && v->Type != ValueType::ExpandText)) return std::nullopt;
    std::u16string s;
    for (size_t i = 0; i + 1 < v->Data.size(); i += 2) {
      char16_t c = static_cast<char16_t>(v->Data[i] | (v->Data[i + 1] << 8));
      if (c == 0) break;
      s.push_back(c);
    }
    return s;
  }
  // The password of a Protected value, as the current user can read it.
  std::optional<std::u16string> PasswordOf(std::u16string_view name) const {
    const Value* v = Find(name);
    if (!v || v->Type != ValueType::Protected) return std::nullopt;
    return Unprotect(v->Data, User);
  }

  static std::vector<uint8_t> EncodeText(std::u16string_view text) { return EncodeTextValue(text); }

  // Layout: "KDXP", owner length (1 byte), owner, 4-byte checksum of the password
  // units, then the units XORed with a key stream seeded by the owner.
  static std::vector<uint8_t> Protect(std::u16string_view password, const std::string& owner) {
    std::vector<uint8_t> out;
    out.reserve(9 + owner.size() + 2 * password.size());
    for (char c : std::string_view("KDXP")) out.push_back(static_cast<uint8_t>(c));
    out.push_back(static_cast<uint8_t>(owner.size()));
    for (char c : owner) out.push_back(static_cast<uint8_t>(c));
    uint32_t sum = Checksum(password);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(sum >> (8 * i)));
    uint32_t state = Seed(owner);
    for (char16_t c : password) {
      out.push_back(static_cast<uint8_t>((c & 0xFF) ^ NextByte(state)));
      out.push_back(static_cast<uint8_t>((c >> 8) ^ NextByte(state)));
    }
    return out;
  }
  static std::optional<std::u16string> Unprotect(const std::vector<uint8_t>& data,
                                                 const std::string& user) {
    if (data.size() < 9 || data[0] != 'K' || data[1] != 'D' || data[2] != 'X' || data[3] != 'P')
      return std::nullopt;
    const size_t ownerLen = data[4];
    if (data.size() < 5 + ownerLen + 4) return std::nullopt;
    const std::string owner(data.begin() + 5, data.begin() + 5 + static_cast<long>(ownerLen));
    if (owner != user) return std::nullopt;
    size_t pos = 5 + ownerLen;
    uint32_t sum = 0;
    for (int i = 0; i < 4; ++i) sum |= static_cast<uint32_t>(data[pos++]) << (8 * i);
    if ((data.size() - pos) % 2 != 0) return std::nullopt;
    uint32_t state = Seed(owner);
    std::u16string password;
    for (; pos < data.size(); pos += 2) {
      unsigned lo = data[pos] ^ NextByte(state);
      unsigned hi = data[pos + 1] ^ NextByte(state);
      password.push_back(static_cast<char16_t>(lo | (hi << 8)));
    }
    if (Checksum(password) != sum) return std::nullopt;
    return password;
  }

 private:
  static uint32_t Seed(const std::string& owner) {
    uint32_t h = 2166136261u;
    for (unsigned char c : owner) h = (h ^ c) * 16777619u;
    return h | 1;
  }
  static uint8_t NextByte(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return static_cast<uint8_t>(state >> 24);
  }
  static uint32_t Checksum(std::u16string_view s) {
    uint32_t h = 2166136261u;
    for (char16_t c : s) h = (h ^ c) * 16777619u;
    return h ^ static_cast<uint32_t>(s.size());
  }

  class Key : public SettingsKey {
   public:
    explicit Key(FakeSettingsStore& store) : store_(store) { ++store_.OpenKeys; }
    ~Key() override {
      --store_.OpenKeys;
      store_.Log.push_back("close");
    }
    std::optional<ValueInfo> QueryValue(std::u16string_view name) override {
      store_.Log.push_back("query:" + Narrow(name));
      if (store_.FailQuery.count(name)) return std::nullopt;
      const Value* v = store_.Find(name);
      if (!v) return std::nullopt;
      return ValueInfo{v->Type, v->Data.size()};
    }
    bool ReadValue(std::u16string_view name, ValueType& type, std::vector<uint8_t>& data) override {
      store_.Log.push_back("read:" + Narrow(name));
      const Value* v = store_.Find(name);
      if (!v || store_.FailRead.count(name)) return false;
      type = v->Type;
      data = v->Data;
      return true;
    }
    bool WriteText(std::u16string_view name, std::u16string_view text) override {
      return Write(name, ValueType::Text, EncodeText(text));
    }
    bool WritePassword(std::u16string_view name, std::u16string_view password) override {
      return Write(name, ValueType::Protected, Protect(password, store_.User));
    }
    std::optional<std::u16string> UnprotectPassword(std::u16string_view,
                                                    const std::vector<uint8_t>& data) override {
      return Unprotect(data, store_.User);
    }
    bool Commit() override {
      store_.Log.push_back("commit");
      return !store_.FailCommit;
    }

   private:
    bool Write(std::u16string_view name, ValueType type, std::vector<uint8_t> data) {
      store_.Log.push_back("write:" + Narrow(name));
      if (store_.FailWrite.count(name)) return false;
      store_.Values[std::u16string(name)] = Value{type, std::move(data)};
      return true;
    }
    static std::string Narrow(std::u16string_view s) {  // value names are ASCII
      return std::string(s.begin(), s.end());
    }
    FakeSettingsStore& store_;
  };
};

}  // namespace kadrix::fakes
