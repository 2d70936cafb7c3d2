// The kadrix program: freeze the desktop, let the user drag a rectangle, upload it.
#include <clocale>
#include <memory>

#include "app/Unit1.h"
#include "config/store.h"
#include "platform/platform.h"
#include "platform/socket.h"
#include "proxy/proxy.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  std::unique_ptr<kadrix::Application> application = kadrix::MakeApplication(argc, argv);
  std::unique_ptr<kadrix::SettingsStore> store = kadrix::MakeSystemSettingsStore();
  std::unique_ptr<kadrix::ProxyDiscovery> proxyDiscovery = kadrix::MakeSystemProxyDiscovery();
  std::unique_ptr<kadrix::Network> network = kadrix::MakeSystemNetwork(30);
  kadrix::TForm1 form(application->GetDesktop(), *store, *proxyDiscovery, *network);
  return application->Run(form);
}
