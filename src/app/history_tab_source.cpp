// The history tab's source: this user's history of uploads, and the upload road's way
// back (DeleteUpload) over the settings of the store.
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "app/history.h"
#include "app/history_tab.h"
#include "app/upload_road.h"
#include "config/config.h"
#include "http/client.h"
#include "platform/history_file.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace kadrix {
namespace {

class UserHistorySource : public HistoryTabSource {
 public:
  UserHistorySource(SettingsStore& store, ProxyDiscovery& discovery)
      : store_(store), discovery_(discovery) {
    // No place for a history (no home folder) shows as a history that cannot be read.
    try {
      file_ = MakeSystemHistoryFile();
    } catch (const std::exception& e) {
      noFile_ = e.what();
    }
  }

  std::vector<HistoryTabEntry> Entries() override {
    if (!file_) throw PlatformError(noFile_);
    std::vector<HistoryTabEntry> entries;
    for (const HistoryEntry& e : ReadHistory(*file_)) {
      HistoryTabEntry shown;
      shown.Time = Utf8ToUtf16(e.Time);
      shown.Link = e.Link;
      // Only whether there is a deletion address: the address itself stays here.
      shown.CanTakeBack = !e.DeleteUrl.empty();
      shown.Deleted = e.Deleted;
      shown.Width = e.Width;
      shown.Height = e.Height;
      shown.Bytes = e.Bytes;
      entries.push_back(std::move(shown));
    }
    return entries;
  }

  TakeBackWork PrepareTakeBack(const std::u16string& link) override {
    if (!file_) throw PlatformError(noFile_);
    // The settings are read here, on the window's thread, which also saves them.
    auto config = std::make_shared<TConfig>();
    LoadConfig(*config, store_);
    HistoryFile* file = file_.get();
    ProxyDiscovery* discovery = &discovery_;
    return [config, file, discovery, link](Network& network) -> std::u16string {
      http::HttpClient client(network);
      PrepareClient(client, *config);
      const DeleteOutcome outcome = DeleteUpload(client, *config, *discovery, *file, link);
      switch (outcome.Result) {
        // The picture is gone, which is what the user asked for; where the mark could
        // not be written (or another copy wrote it first) the tab still shows the row
        // as taken back.
        case DeleteResult::Deleted:
        case DeleteResult::AlreadyDeleted:
        case DeleteResult::NotMarked:
          return {};
        default:
          return outcome.Message.empty() ? u"Не удалось удалить снимок." : outcome.Message;
      }
    };
  }

 private:
  SettingsStore& store_;
  ProxyDiscovery& discovery_;
  std::unique_ptr<HistoryFile> file_;
  std::string noFile_;
};

}  // namespace

std::unique_ptr<HistoryTabSource> MakeHistoryTabSource(SettingsStore& store,
                                                       ProxyDiscovery& proxyDiscovery) {
  return std::make_unique<UserHistorySource>(store, proxyDiscovery);
}

}  // namespace kadrix
