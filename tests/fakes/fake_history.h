// The history file in memory, for tests of what records uploads.
//
//   kadrix::fakes::FakeHistoryFile history;
//   history.Fail = true;   // every call throws PlatformError, as a full disk would
//   ... ReadHistory(history) ...
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/history_file.h"
#include "platform/platform.h"

namespace kadrix::fakes {

class FakeHistoryFile : public HistoryFile {
 public:
  std::string Text;    // the file's bytes
  bool Fail = false;   // every call throws PlatformError
  bool FailReplace = false;  // Replace throws PlatformError, as a file held open would
  int Locks = 0;       // locks taken
  int Replaces = 0;

  std::unique_ptr<Lock> TakeLock() override {
    Check();
    ++Locks;
    return std::make_unique<Lock>();
  }
  std::string ReadTail(size_t limit) override {
    Check();
    return Text.size() > limit ? Text.substr(Text.size() - limit) : Text;
  }
  void Append(std::string_view bytes) override {
    Check();
    if (!Text.empty() && Text.back() != '\n') Text += '\n';
    Text += bytes;
  }
  void Replace(std::string_view bytes) override {
    Check();
    ++Replaces;
    if (FailReplace) throw PlatformError("the file is in use");
    Text = std::string(bytes);
  }

 private:
  void Check() const {
    if (Fail) throw PlatformError("the disk is full");
  }
};

}  // namespace kadrix::fakes
