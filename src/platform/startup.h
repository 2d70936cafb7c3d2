// What this desktop offers before, or instead of, the capture window: the answers to
// the command line and the settings window.
#pragma once

#include <array>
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
