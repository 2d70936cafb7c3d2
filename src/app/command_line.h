// The program's command line: what a start with arguments asks for, and the texts it
// answers with.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kadrix {

enum class StartAction {
  Capture,   // no argument: freeze the desktop and let the user drag a rectangle
  Help,      // --help, -h: the usage on standard output, exit 0
  Version,   // --version: name and version, exit 0
  Settings,  // --settings: the settings window
  History,   // --history: the uploads, newest first, on standard output
  Upload,    // --upload FILE: send a PNG file down the capture's road
  Delete,    // --delete LINK: take an upload of the history back
  Shortcut,  // --shortcut KEY: the key that starts a capture, bound on this desktop
  BadUsage,  // anything else: the usage on standard error, exit 2, no capture
};

// The longest wait --delay accepts, in seconds.
constexpr int kMaxDelaySeconds = 60;

struct CommandLine {
  StartAction Action = StartAction::Capture;
  std::string Value;        // the option's value: FILE of --upload, LINK of --delete
  std::string BadArgument;  // the first argument that was not understood (BadUsage)
  bool MissingValue = false;  // BadUsage: BadArgument is an option given without its value
  // BadUsage for --delay or --shortcut with a value missing or wrong: that option
  // ("--delay"); BadArgument then holds the value given (empty where none was).
  std::string BadValueOf;
  int DelaySeconds = 0;  // Capture: the seconds to wait before the picture is taken
  std::string ShortcutKey;  // Shortcut: the key as given ("Print", "Ctrl+Alt+S", "none")
};

// Reads the arguments after the program's name. At most one option is accepted, with
// its value when it takes one (the next argument, whatever it holds, or after "=" in
// the same argument: "--upload=FILE"); a further argument of any kind, an option
// without its value, or any argument that is not an option above, is BadUsage.
// `--delay SECONDS` is a Capture after a wait of whole seconds, 0 to kMaxDelaySeconds,
// written in decimal digits only. `--shortcut KEY` takes any non-empty KEY; the
// desktop's binder reads it.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

// The usage text (UTF-8, ends with a newline): the options, `settingsPlace`, where this
// desktop keeps the settings, and `historyPlace`, where it keeps the history.
std::string UsageText(std::string_view settingsPlace, std::string_view historyPlace = {});

// "Kadrix <version>\n" with the version of this build.
std::string VersionText();

// The text for BadUsage: a line naming the argument, then the usage.
std::string BadUsageText(const CommandLine& commandLine, std::string_view settingsPlace,
                         std::string_view historyPlace = {});

// The exit code of a start that ended on the command line: 0 for Help and Version, 2
// for BadUsage.
int CommandLineExitCode(StartAction action);

}  // namespace kadrix
