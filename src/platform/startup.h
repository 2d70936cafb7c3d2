// What this desktop offers before, or instead of, the capture window: the answers to
// the command line and the settings window.
#pragma once

#include <array>
#include <string>

namespace kadrix {

// Where this desktop keeps the settings, for the usage text (UTF-8): the settings
// file's path on Linux, the registry key on Windows.
std::string SettingsPlaceText();

// Shows a text of the command line (UTF-8): on standard output, or on standard error
// with `error`; on Windows, where the program has no console, in a message box (the
// error icon with `error`). Never throws.
void ShowCommandLineText(const std::string& text, bool error);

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

// Runs the settings window until the user closes it; returns the exit code. Throws
// PlatformError when the window cannot be shown.
int RunSettingsWindow(SettingsWindowModel& model);

}  // namespace kadrix
