// The settings window's model over the settings store: the same values and rules as
// the capture run, each value read on its own so that one damaged value does not hide
// the others, and only what the user changed written back.
#pragma once

#include <string>

#include "config/store.h"
#include "platform/startup.h"

namespace kadrix {

class StoreSettingsModel : public SettingsWindowModel {
 public:
  explicit StoreSettingsModel(SettingsStore& store) : store_(store) {}
  // The six values as the window's fields. ProxyServer becomes the mode: "auto" for
  // empty or "auto", "manual" with host and port for "host:port" (split at the first
  // colon), "none" for any other text. A value the store cannot read shows an empty
  // text (for the proxy, no mode at all) with the store's error.
  SettingsFields Load() override;
  // Writes the values whose fields changed (the proxy's mode, host and port together
  // make ProxyServer): the address must be an http:// or https:// URL with a host, a
  // manual proxy needs a host and a port from 1 to 65535. A changed password that is
  // empty drops the password; a new one that does not read back (no keyring to keep
  // it) is reported. Returns the first problem, or the store's error, or empty.
  std::u16string Save(const SettingsFields& fields) override;

 private:
  SettingsStore& store_;
};

}  // namespace kadrix
