// The history tab of the settings window: the rows it lists and what its buttons do
// (copy a link, open it, take an upload back from the server after a confirmation).
// All of the tab's logic is here; the Qt window and the Win32 dialog only show the rows,
// ask the question and pass the user's choices on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/store.h"
#include "platform/socket.h"
#include "platform/startup.h"
#include "proxy/proxy.h"

namespace kadrix {

// One upload as the history keeps it, as much of it as the tab may see. The deletion
// address is a secret and is not part of it: only whether there is one.
struct HistoryTabEntry {
  std::u16string Time;  // local time, "YYYY-MM-DD HH:MM:SS"
  std::u16string Link;
  bool CanTakeBack = false;  // the server gave a deletion address
  bool Deleted = false;      // taken back already
  int64_t Width = 0, Height = 0;
  uint64_t Bytes = 0;
};

// What the tab needs of the history and of the road to the server.
class HistoryTabSource {
 public:
  virtual ~HistoryTabSource() = default;
  // The entries, newest first. Throws (any std::exception) when the history cannot be
  // read at all; a history that does not exist yet is empty.
  virtual std::vector<HistoryTabEntry> Entries() = 0;
  // The taking back of the upload of `link`, made ready on the user-interface thread
  // (the settings are read here): the work that is then run on a worker thread over
  // its own network, which deletes the picture through the entry's deletion address
  // (with the settings' proxy and credentials) and marks the entry in the history.
  // Network::Abort on that network ends the work early. The work returns an empty text
  // when the picture is gone from the server, otherwise what went wrong, for the user
  // (never the deletion address); it may throw instead. Throwing here is a failure
  // too.
  using TakeBackWork = std::function<std::u16string(Network& network)>;
  virtual TakeBackWork PrepareTakeBack(const std::u16string& link) = 0;
};

// The tab's state. Every call is made on the window's user-interface thread, except
// the `finished` callback of StartDelete, which comes from the worker.
class HistoryTabModel : public HistoryWindowModel {
 public:
  using NetworkFactory = std::function<std::unique_ptr<Network>()>;

  // `makeNetwork` gives every deletion a network of its own (a cancel is final).
  HistoryTabModel(HistoryTabSource& source, LinkActions& links, NetworkFactory makeNetwork);
  // Cancels a running deletion and waits for it, up to kDeleteGrace (see WaitForDelete).
  ~HistoryTabModel() override;
  HistoryTabModel(const HistoryTabModel&) = delete;
  HistoryTabModel& operator=(const HistoryTabModel&) = delete;

  // Reads the history again. A history that cannot be read lists nothing, and the
  // note says why; an empty one says that there were no uploads yet.
  void Reload() override;
  const std::vector<HistoryTabRow>& Rows() const override { return rows_; }
  // The line under the list: what the last action came to (a copy, a deletion started,
  // its outcome, a problem).
  const HistoryTabNote& Note() const override { return note_; }

  // The buttons, for the row at `row`. Each returns an empty text when done, or what
  // to tell the user. Open hands to the browser only what the capture would: an
  // http:// or https:// link without control or bidirectional characters.
  std::u16string Copy(size_t row) override;
  std::u16string Open(size_t row) override;

  // The confirmation that comes before a deletion (Russian, naming the link), or an
  // empty text when the row cannot be deleted (no deletion address, deleted already,
  // a deletion running).
  std::u16string DeleteQuestion(size_t row) const override;
  // Starts taking back the upload of the row on a worker thread, after the user has
  // confirmed; the row shows "удаляется…" and no other deletion starts until this one
  // is finished. `finished` is called from the worker when its outcome is ready; the
  // window then calls FinishDelete on its own thread. False (and nothing started) when
  // the row cannot be deleted, or when no network or thread could be had (the note
  // then says so). Never throws.
  bool StartDelete(size_t row, std::function<void()> finished) override;
  // Whether a deletion has been started and FinishDelete not yet called.
  bool Deleting() const override { return job_ != nullptr; }
  // Takes the outcome of the deletion: on success the row shows "удалено" (the
  // history is read again, and the row is marked even where the mark could not be
  // written); on a failure the rows are as before and the text says what went wrong.
  // Waits for the worker if it has not finished yet. Empty text when nothing ran.
  std::u16string FinishDelete() override;
  // Ends a running deletion early (the window closes): its network is aborted, its
  // outcome will be a failure. Does nothing when none runs.
  void CancelDelete() override;
  // Waits up to `limit` for a running deletion's worker to end. True when none is left
  // running; false when it is stuck where no cancel reaches (proxy discovery, say):
  // the process must then end without destroying this model.
  bool WaitForDelete(std::chrono::milliseconds limit);

  static constexpr std::chrono::milliseconds kDeleteGrace{2000};

 private:
  struct Job;
  // StartDelete's work, which may throw.
  bool Start(size_t row, std::function<void()> finished);
  void Show(std::vector<HistoryTabEntry> entries);
  // Sets the note: `problem` when there is one, else `done`; returns `problem`.
  std::u16string Say(std::u16string problem, std::u16string done);

  HistoryTabSource& source_;
  LinkActions& links_;
  NetworkFactory makeNetwork_;
  std::vector<HistoryTabEntry> entries_;
  std::vector<HistoryTabRow> rows_;
  HistoryTabNote note_;
  std::shared_ptr<Job> job_;
  std::thread worker_;
};

// The tab's history: this user's history of uploads, taken back over the settings in
// `store` (the proxy as `proxyDiscovery` finds it where the settings say "auto").
// Both must outlive it.
std::unique_ptr<HistoryTabSource> MakeHistoryTabSource(SettingsStore& store,
                                                       ProxyDiscovery& proxyDiscovery);

// The size of a picture as the list shows it: "1920 × 1080, 245 КБ" (bytes below 1 KiB
// as "512 байт", from 1 MiB on as "1,5 МБ"; a size that is not known is left out).
std::u16string HistorySizeText(int64_t width, int64_t height, uint64_t bytes);

}  // namespace kadrix
