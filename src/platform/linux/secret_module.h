// The entry points of the kadrix-secret module (secret_module.cpp), which holds all use
// of libsecret and GLib, loaded with dlopen by secret_service.cpp only when a password
// must be read or written. Plain C types only.
//
// Items of application "Kadrix": one per value, attributes application = "Kadrix" and
// name = the value's name. Every call returns within about `timeout_ms` (plus a short
// grace for the cancel to settle); a call cut short counts as a failure. The session
// bus is the one DBUS_SESSION_BUS_ADDRESS names; the caller makes sure it is set.
#pragma once

#define KADRIX_SECRET_EXPORT __attribute__((visibility("default")))

extern "C" {
// Stores `password` (UTF-8) as the item of `name`, labelled `label`, in the default
// collection, replacing an earlier one. 1 when stored, 0 otherwise.
KADRIX_SECRET_EXPORT int kadrix_secret_store(const char* name, const char* label,
                                             const char* password, int timeout_ms);
// Looks up the item of `name`: 1 and `*password` (UTF-8, to be released with
// kadrix_secret_free) when there is one and it could be read; 0 otherwise.
KADRIX_SECRET_EXPORT int kadrix_secret_lookup(const char* name, int timeout_ms, char** password);
// Wipes and releases a password from kadrix_secret_lookup. Null is ignored.
KADRIX_SECRET_EXPORT void kadrix_secret_free(char* password);
}
