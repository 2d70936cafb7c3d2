// The kadrix program: freeze the desktop, let the user drag a rectangle, upload it.
#include <clocale>
#include <memory>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "app/command_line.h"
#include "app/settings_model.h"
#include "config/store.h"
#include "platform/platform.h"
#include "platform/socket.h"
#include "platform/startup.h"
#include "proxy/proxy.h"

namespace {

// The settings window over this desktop's store. A window that cannot be shown is
// reported as the other command-line errors are, with exit code 1.
int RunSettings() {
  try {
    std::unique_ptr<kadrix::SettingsStore> store = kadrix::MakeSystemSettingsStore();
    kadrix::StoreSettingsModel model(*store);
    return kadrix::RunSettingsWindow(model);
  } catch (const std::exception& e) {
    kadrix::ShowCommandLineText(std::string("kadrix: ") + e.what() + "\n", true);
  } catch (...) {
    kadrix::ShowCommandLineText("kadrix: Unknown error\n", true);
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  // Options answer and end here; without any, the capture starts as always.
  const kadrix::CommandLine commandLine =
      kadrix::ParseCommandLine(std::vector<std::string>(argv + (argc > 0), argv + argc));
  switch (commandLine.Action) {
    case kadrix::StartAction::Capture:
      break;
    case kadrix::StartAction::Help:
      kadrix::ShowCommandLineText(kadrix::UsageText(kadrix::SettingsPlaceText()), false);
      return kadrix::CommandLineExitCode(commandLine.Action);
    case kadrix::StartAction::Version:
      kadrix::ShowCommandLineText(kadrix::VersionText(), false);
      return kadrix::CommandLineExitCode(commandLine.Action);
    case kadrix::StartAction::BadUsage:
      kadrix::ShowCommandLineText(kadrix::BadUsageText(commandLine, kadrix::SettingsPlaceText()),
                                  true);
      return kadrix::CommandLineExitCode(commandLine.Action);
    case kadrix::StartAction::Settings:
      return RunSettings();
  }
  std::unique_ptr<kadrix::Application> application = kadrix::MakeApplication(argc, argv);
  std::unique_ptr<kadrix::SettingsStore> store = kadrix::MakeSystemSettingsStore();
  std::unique_ptr<kadrix::ProxyDiscovery> proxyDiscovery = kadrix::MakeSystemProxyDiscovery();
  std::unique_ptr<kadrix::Network> network = kadrix::MakeSystemNetwork(30);
  kadrix::TForm1 form(application->GetDesktop(), *store, *proxyDiscovery, *network);
  return application->Run(form);
}
