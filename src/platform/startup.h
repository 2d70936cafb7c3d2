// What this desktop offers before, or instead of, the capture window: the answers to
// the command line and the settings window.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kadrix {

// Where this desktop keeps the settings, for the usage text (UTF-8): the settings
// file's path on Linux, the registry key on Windows.
std::string SettingsPlaceText();

// Shows a text of the command line (UTF-8): on standard output, or on standard error
// with `error`; on Windows, where the program has no console, in a message box (the
// error icon with `error`). Never throws.
void ShowCommandLineText(const std::string& text, bool error);

// Writes `text` (UTF-8) on standard output when the program has one: always on Linux;
// on Windows a console, file or pipe handed to the program (one started from Explorer
// has none). False when there is none or the write failed. Never throws.
bool WriteStandardOutput(const std::string& text);

// The arguments after the program's name: on Linux the bytes as given; on Windows from
// the wide command line as UTF-8, so that a file name arrives whole whatever the ANSI
// code page lacks.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// `kadrix --shortcut KEY` ("none" removes it): binds the key that starts a capture in
// this desktop's own shortcut settings, or says how; the text for the user is shown as
// above. Returns the exit status: 0 done, 1 the settings could not be changed, 2 a key
// not understood.
int SetShortcutKey(const std::string& key);

// The fields of the settings window, in the order they are shown.
enum SettingsField {
  kFieldSendURL,
  kFieldSendLogin,
  kFieldSendPwd,
  kFieldProxyMode,  // "auto", "none" or "manual"
  kFieldProxyHost,
  kFieldProxyPort,
  kFieldProxyLogin,
  kFieldProxyPwd,
  kSettingsFieldCount
};

struct SettingsFieldState {
  // What the field shows; always empty for a password, which is never shown.
  std::u16string Text;
  // The store's error for the value behind the field ("Invalid data type for 'X'");
  // empty when it was read.
  std::u16string Error;
  // A password: whether one is kept. Other fields: unused.
  bool Kept = false;
  // Set by the window when the user has edited the field.
  bool Changed = false;
};
using SettingsFields = std::array<SettingsFieldState, kSettingsFieldCount>;

// What the settings window shows and where it saves; implemented over the settings
// store by the program.
class SettingsWindowModel {
 public:
  virtual ~SettingsWindowModel() = default;
  // The fields as stored.
  virtual SettingsFields Load() = 0;
  // Checks and saves the fields the user changed; the others stay as stored. Returns
  // an empty text when saved, otherwise what is wrong (nothing is saved when a check
  // fails). Never throws.
  virtual std::u16string Save(const SettingsFields& fields) = 0;
};

// One line of the settings window's history of uploads.
struct HistoryTabRow {
  std::u16string Time;  // local time, "YYYY-MM-DD HH:MM:SS"
  std::u16string Link;
  std::u16string Size;  // "1920 × 1080, 245 КБ"
  std::u16string State;  // "", "удалено", or "удаляется…" while the server is asked
  bool CanDelete = false;  // the Delete button applies to this row now
};

// The line under the history tab's list: what the last action came to.
struct HistoryTabNote {
  std::u16string Text;   // empty: nothing to say
  bool Problem = false;  // something went wrong (shown as an error)
};

// What the history tab of the settings window lists and what its buttons do;
// implemented by the program (app/history_tab.h). Every call is made on the window's
// user-interface thread; none throws. Rows are addressed by their index in Rows().
class HistoryWindowModel {
 public:
  virtual ~HistoryWindowModel() = default;
  // Reads the history again.
  virtual void Reload() = 0;
  virtual const std::vector<HistoryTabRow>& Rows() const = 0;
  // What to show under the list now (after each call below, read it again with the
  // rows).
  virtual const HistoryTabNote& Note() const = 0;
  // Copy the link, open it: an empty text when done, else what went wrong.
  virtual std::u16string Copy(size_t row) = 0;
  virtual std::u16string Open(size_t row) = 0;
  // The question to confirm before the upload of the row is taken back from the
  // server; empty when the row cannot be deleted now.
  virtual std::u16string DeleteQuestion(size_t row) const = 0;
  // Starts the deletion off the user-interface thread after the user confirmed.
  // `finished` is called from another thread when the outcome is ready (it must only
  // wake the window, which then calls FinishDelete). False when nothing started.
  virtual bool StartDelete(size_t row, std::function<void()> finished) = 0;
  virtual bool Deleting() const = 0;
  // The outcome: empty when the picture is gone (its row now says "удалено"),
  // otherwise what went wrong (the rows are as before).
  virtual std::u16string FinishDelete() = 0;
  // Ends a running deletion early (the window closes).
  virtual void CancelDelete() = 0;
};

// The desktop's part of the history tab: the clipboard and the browser. Both may
// throw PlatformError.
class LinkActions {
 public:
  virtual ~LinkActions() = default;
  // Puts `link` on the clipboard, where it stays after the program ends.
  virtual void CopyLink(const std::u16string& link) = 0;
  // Hands `link` (already checked to be a plain web link) to the user's browser, never
  // through a shell.
  virtual void OpenLink(const std::u16string& link) = 0;
};

// This desktop's clipboard and browser for the settings window.
std::unique_ptr<LinkActions> MakeSettingsLinkActions();

// Runs the settings window, with its history tab, until the user closes it; returns
// the exit code. A deletion still running when it closes is cancelled. Throws
// PlatformError when the window cannot be shown.
int RunSettingsWindow(SettingsWindowModel& model, HistoryWindowModel& history);

}  // namespace kadrix
