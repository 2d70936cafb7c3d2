// The kadrix program: freeze the desktop, let the user drag a rectangle, upload it.
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "app/Unit1.h"
#include "app/command_line.h"
#include "app/commands.h"
#include "app/history_tab.h"
#include "app/settings_model.h"
#include "config/store.h"
#include "platform/history_file.h"
#include "platform/instance.h"
#include "platform/picture_folder.h"
#include "platform/platform.h"
#include "platform/socket.h"
#include "platform/startup.h"
#include "proxy/proxy.h"

namespace {

// How long the end of the run waits for a cancelled upload's worker before the
// process ends without it.
constexpr std::chrono::milliseconds kUploadGrace{2000};

// One line on standard error: the reason the program could not run.
void SayWhy(const char* reason) {
  std::string line = reason;
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  std::fprintf(stderr, "kadrix: %s\n", line.c_str());
}

// The settings window over this desktop's store. A window that cannot be shown is
// reported as the other command-line errors are, with exit code 1.
int RunSettings() {
  try {
    std::unique_ptr<kadrix::SettingsStore> store = kadrix::MakeSystemSettingsStore();
    kadrix::StoreSettingsModel model(*store);
    std::unique_ptr<kadrix::ProxyDiscovery> proxyDiscovery = kadrix::MakeSystemProxyDiscovery();
    std::unique_ptr<kadrix::HistoryTabSource> source =
        kadrix::MakeHistoryTabSource(*store, *proxyDiscovery);
    std::unique_ptr<kadrix::LinkActions> links = kadrix::MakeSettingsLinkActions();
    kadrix::HistoryTabModel history(*source, *links, [] { return kadrix::MakeSystemNetwork(30); });
    const int code = kadrix::RunSettingsWindow(model, history);
    if (!history.WaitForDelete(kUploadGrace)) {
      // A deletion stuck where no cancel reaches (proxy discovery, say) must not keep
      // the process: the window is closed and the settings are saved.
      std::fflush(nullptr);
      std::_Exit(code);
    }
    return code;
  } catch (const std::exception& e) {
    kadrix::ShowCommandLineText(std::string("kadrix: ") + e.what() + "\n", true);
  } catch (...) {
    kadrix::ShowCommandLineText("kadrix: Unknown error\n", true);
  }
  return 1;
}

// --history, --upload and --delete: no capture window; the desktop only for what they
// show.
int RunCommand(const kadrix::CommandLine& commandLine, int argc, char** argv) {
  std::unique_ptr<kadrix::HistoryFile> history;
  try {
    history = kadrix::MakeSystemHistoryFile();
  } catch (...) {
    // No place for it: --history shows nothing, the upload is not recorded.
  }
  std::unique_ptr<kadrix::Application> application;
  std::unique_ptr<kadrix::SettingsStore> store;
  std::unique_ptr<kadrix::ProxyDiscovery> proxyDiscovery;
  std::unique_ptr<kadrix::Network> network;
  kadrix::CommandServices services;
  services.GetDesktop = [&]() -> kadrix::Desktop& {
    if (!application) application = kadrix::MakeCommandApplication(argc, argv);
    return application->GetDesktop();
  };
  services.History = history.get();
  services.Output = [](const std::string& text) { return kadrix::WriteStandardOutput(text); };
  services.ErrorOutput = [](const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  };
  services.ShowText = [](const std::string& text) { kadrix::ShowCommandLineText(text, false); };
  if (commandLine.Action == kadrix::StartAction::History)
    return kadrix::RunHistoryCommand(services);

  store = kadrix::MakeSystemSettingsStore();
  proxyDiscovery = kadrix::MakeSystemProxyDiscovery();
  network = kadrix::MakeSystemNetwork(30);
  services.Store = store.get();
  services.Discovery = proxyDiscovery.get();
  services.Net = network.get();
  if (commandLine.Action == kadrix::StartAction::Upload)
    return kadrix::RunUploadCommand(services, commandLine.Value);
  return kadrix::RunDeleteCommand(services, commandLine.Value);
}

// The capture: freeze, select, upload, end. With a delay, the picture is taken that
// many seconds later; until then nothing of the desktop is opened, shown or grabbed,
// so the user can open the menu that is to be in the picture.
int RunCapture(int argc, char** argv, int delaySeconds) {
  // A second capture while one runs (the key pressed twice) ends here, silently.
  if (!kadrix::TakeSingleInstanceLock()) return 0;
  if (delaySeconds > 0) std::this_thread::sleep_for(std::chrono::seconds(delaySeconds));
  std::unique_ptr<kadrix::Application> application = kadrix::MakeApplication(argc, argv);
  std::unique_ptr<kadrix::SettingsStore> store = kadrix::MakeSystemSettingsStore();
  std::unique_ptr<kadrix::ProxyDiscovery> proxyDiscovery = kadrix::MakeSystemProxyDiscovery();
  std::unique_ptr<kadrix::Network> network = kadrix::MakeSystemNetwork(30);
  std::unique_ptr<kadrix::PictureFolder> keptPictures = kadrix::MakeSystemPictureFolder();
  std::unique_ptr<kadrix::HistoryFile> history;
  try {
    history = kadrix::MakeSystemHistoryFile();
  } catch (...) {
    // No place for it: the uploads of this run are not recorded.
  }
  kadrix::TForm1 form(application->GetDesktop(), *store, *proxyDiscovery, *network);
  form.KeptPictures = keptPictures.get();
  form.History = history.get();
  const int code = application->Run(form);
  if (!form.WaitForUpload(kUploadGrace)) {
    // A worker stuck where no cancel reaches (proxy discovery, say) must not keep the
    // process: the settings are written, nothing else is worth waiting for.
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}

int Run(int argc, char** argv) {
  // Options answer and end here; without any, the capture starts as always.
  const kadrix::CommandLine commandLine =
      kadrix::ParseCommandLine(kadrix::ProgramArguments(argc, argv));
  switch (commandLine.Action) {
    case kadrix::StartAction::Capture:
      break;
    case kadrix::StartAction::Help:
      kadrix::ShowCommandLineText(kadrix::UsageText(kadrix::SettingsPlaceText(), kadrix::HistoryPlaceText()), false);
      return kadrix::CommandLineExitCode(commandLine.Action);
    case kadrix::StartAction::Version:
      kadrix::ShowCommandLineText(kadrix::VersionText(), false);
      return kadrix::CommandLineExitCode(commandLine.Action);
    case kadrix::StartAction::BadUsage:
      kadrix::ShowCommandLineText(kadrix::BadUsageText(commandLine, kadrix::SettingsPlaceText(),
                                                       kadrix::HistoryPlaceText()),
                                  true);
      return kadrix::CommandLineExitCode(commandLine.Action);
    case kadrix::StartAction::Settings:
      return RunSettings();
    case kadrix::StartAction::History:
    case kadrix::StartAction::Upload:
    case kadrix::StartAction::Delete:
      return RunCommand(commandLine, argc, argv);
    case kadrix::StartAction::Shortcut:
      return kadrix::SetShortcutKey(commandLine.ShortcutKey);
  }
  return RunCapture(argc, argv, commandLine.DelaySeconds);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  std::setlocale(LC_ALL, "");
#endif
  // On Linux the program sets no global locale: the 8-bit charset and the system's
  // error texts read the user's on first use (posix/ansi.cpp, posix/socket.cpp), so
  // the locale files are not read before the frozen desktop is up; numbers, dates and
  // sorting stay as the program writes them.
  try {
    return Run(argc, argv);
  } catch (const std::bad_alloc&) {
    SayWhy("out of memory");
  } catch (const std::exception& e) {
    SayWhy(e.what());
  } catch (...) {
    SayWhy("unknown error");
  }
  return 1;
}
