// The history tab of the settings window.
#include "app/history_tab.h"

#include <string>
#include <utility>

#include "platform/platform.h"

namespace kadrix {

namespace {

constexpr char16_t kDeletedState[] = u"удалено";
constexpr char16_t kDeletingState[] = u"удаляется…";

std::u16string Number(uint64_t value) {
  const std::string digits = std::to_string(value);
  return std::u16string(digits.begin(), digits.end());
}

}  // namespace

std::u16string HistorySizeText(int64_t width, int64_t height, uint64_t bytes) {
  std::u16string text;
  if (width > 0 && height > 0)
    text = Number(static_cast<uint64_t>(width)) + u" × " + Number(static_cast<uint64_t>(height));
  if (bytes > 0) {
    if (!text.empty()) text += u", ";
    constexpr uint64_t kKiB = 1024, kMiB = 1024 * 1024;
    if (bytes < kKiB) {
      text += Number(bytes) + u" байт";
    } else if (bytes < kMiB) {
      // Rounded to the nearest KiB, never up to "1024 КБ".
      text += Number(std::min<uint64_t>((bytes + kKiB / 2) / kKiB, 1023)) + u" КБ";
    } else {
      const uint64_t tenths = (bytes * 10 + kMiB / 2) / kMiB;
      text += Number(tenths / 10) + u"," + Number(tenths % 10) + u" МБ";
    }
  }
  return text;
}

// A deletion under way. The worker holds it too, so that a worker left behind by a
// process that ends without it never touches freed memory of the model.
struct HistoryTabModel::Job {
  std::u16string Link;
  std::unique_ptr<Network> Net;
  std::mutex Mutex;
  std::condition_variable Changed;
  bool Done = false;       // guarded by Mutex
  bool Cancelled = false;  // guarded by Mutex
  std::u16string Problem;  // set by the worker before Done
};

HistoryTabModel::HistoryTabModel(HistoryTabSource& source, LinkActions& links,
                                 NetworkFactory makeNetwork)
    : source_(source), links_(links), makeNetwork_(std::move(makeNetwork)) {}

HistoryTabModel::~HistoryTabModel() {
  CancelDelete();
  if (!WaitForDelete(kDeleteGrace) && worker_.joinable()) worker_.detach();
}

void HistoryTabModel::Reload() {
  try {
    std::vector<HistoryTabEntry> entries = source_.Entries();
    // A deletion under way keeps its note until its outcome.
    if (!job_) note_ = {};
    if (entries.empty()) note_ = {u"Загрузок пока не было.", false};
    Show(std::move(entries));
  } catch (...) {
    note_ = {u"Не удалось прочитать историю загрузок: " + CurrentErrorText(), true};
    Show({});
  }
}

std::u16string HistoryTabModel::Say(std::u16string problem, std::u16string done) {
  note_ = problem.empty() ? HistoryTabNote{std::move(done), false} : HistoryTabNote{problem, true};
  return problem;
}

void HistoryTabModel::Show(std::vector<HistoryTabEntry> entries) {
  entries_ = std::move(entries);
  rows_.clear();
  rows_.reserve(entries_.size());
  for (const HistoryTabEntry& e : entries_) {
    HistoryTabRow row;
    row.Time = e.Time;
    row.Link = e.Link;
    row.Size = HistorySizeText(e.Width, e.Height, e.Bytes);
    if (e.Deleted)
      row.State = kDeletedState;
    else if (job_ && job_->Link == e.Link)
      row.State = kDeletingState;
    row.CanDelete = e.CanTakeBack && !e.Deleted && !job_;
    rows_.push_back(std::move(row));
  }
}

std::u16string HistoryTabModel::Copy(size_t row) {
  if (row >= entries_.size()) return {};
  try {
    links_.CopyLink(entries_[row].Link);
  } catch (...) {
    return Say(u"Не удалось скопировать ссылку: " + CurrentErrorText(), {});
  }
  return Say({}, u"Ссылка скопирована в буфер обмена.");
}

std::u16string HistoryTabModel::Open(size_t row) {
  if (row >= entries_.size()) return {};
  const std::u16string& link = entries_[row].Link;
  if (!IsWebLink(link) || HasHiddenControls(link))
    return Say(
        u"Эта ссылка не открывается в браузере: это не адрес http:// или https://, "
        u"либо в нём есть управляющие символы.",
        {});
  try {
    links_.OpenLink(link);
  } catch (...) {
    return Say(u"Не удалось открыть ссылку: " + CurrentErrorText(), {});
  }
  return Say({}, {});
}

std::u16string HistoryTabModel::DeleteQuestion(size_t row) const {
  if (row >= rows_.size() || !rows_[row].CanDelete) return {};
  return u"Удалить снимок с сервера?\n\n" + entries_[row].Link +
         u"\n\nСсылка перестанет открываться у всех, кому она отправлена. "
         u"Вернуть снимок будет нельзя.";
}

bool HistoryTabModel::StartDelete(size_t row, std::function<void()> finished) {
  if (row >= rows_.size() || !rows_[row].CanDelete) return false;
  // Nothing thrown reaches the window (no network, no thread to be had): the note says
  // it, and nothing started.
  try {
    return Start(row, std::move(finished));
  } catch (...) {
    Say(u"Не удалось удалить снимок: " + CurrentErrorText(), {});
    return false;
  }
}

bool HistoryTabModel::Start(size_t row, std::function<void()> finished) {
  auto job = std::make_shared<Job>();
  job->Link = entries_[row].Link;
  job->Net = makeNetwork_();
  if (!job->Net) return false;
  HistoryTabSource::TakeBackWork work;
  std::u16string early;  // why the work could not even be made ready
  try {
    work = source_.PrepareTakeBack(job->Link);
  } catch (...) {
    early = u"Не удалось удалить снимок: " + CurrentErrorText();
  }
  worker_ = std::thread(
      [job, work = std::move(work), early = std::move(early), finished = std::move(finished)] {
        std::u16string problem = early;
        try {
          if (problem.empty()) problem = work ? work(*job->Net) : u"Не удалось удалить снимок.";
        } catch (...) {
          problem = u"Не удалось удалить снимок: " + CurrentErrorText();
        }
        {
          std::lock_guard<std::mutex> lock(job->Mutex);
          if (job->Cancelled && !problem.empty()) problem = u"Удаление прервано.";
          job->Problem = std::move(problem);
          job->Done = true;
        }
        job->Changed.notify_all();
        if (finished) finished();
      });
  job_ = std::move(job);
  note_ = {u"Удаление с сервера…", false};
  Show(std::move(entries_));
  return true;
}

std::u16string HistoryTabModel::FinishDelete() {
  if (!job_) return {};
  if (worker_.joinable()) worker_.join();
  const std::shared_ptr<Job> job = std::move(job_);
  std::u16string problem;
  {
    std::lock_guard<std::mutex> lock(job->Mutex);
    problem = job->Problem;
  }
  if (!problem.empty()) {
    Show(std::move(entries_));
    return Say(std::move(problem), {});
  }
  // The picture is gone from the server: read what the history says now, and show
  // the row deleted even where its mark could not be written.
  std::vector<HistoryTabEntry> entries;
  try {
    entries = source_.Entries();
  } catch (...) {
    entries = std::move(entries_);
  }
  for (HistoryTabEntry& e : entries)
    if (e.Link == job->Link) e.Deleted = true;
  Show(std::move(entries));
  return Say({}, u"Снимок удалён с сервера.");
}

void HistoryTabModel::CancelDelete() {
  if (!job_) return;
  {
    std::lock_guard<std::mutex> lock(job_->Mutex);
    if (job_->Done) return;
    job_->Cancelled = true;
  }
  job_->Net->Abort();
}

bool HistoryTabModel::WaitForDelete(std::chrono::milliseconds limit) {
  if (!worker_.joinable()) return true;
  if (job_) {
    std::unique_lock<std::mutex> lock(job_->Mutex);
    if (!job_->Changed.wait_for(lock, limit, [this] { return job_->Done; })) return false;
  }
  worker_.join();
  return true;
}

}  // namespace kadrix
