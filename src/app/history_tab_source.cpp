// The history tab's source over the history of uploads and the upload road.
#include <stdexcept>

#include "app/history_tab.h"

namespace kadrix {
namespace {

class InterimSource : public HistoryTabSource {
 public:
  std::vector<HistoryTabEntry> Entries() override { return {}; }
  std::u16string TakeBack(const std::u16string&, Network&) override {
    throw std::runtime_error("not yet");
  }
};

}  // namespace

std::unique_ptr<HistoryTabSource> MakeHistoryTabSource(SettingsStore&, ProxyDiscovery&) {
  return std::make_unique<InterimSource>();
}

}  // namespace kadrix
