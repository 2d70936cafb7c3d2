// The entry point of the kadrix-tls module (tls_openssl.cpp), which holds all use of
// OpenSSL. The program loads it with dlopen (tls_loader.cpp) on the first https
// connection, so that a capture that uploads over plain http, or not at all, never
// loads or relocates libssl and libcrypto. The module is never unloaded: the
// connections it returns run its code.
#pragma once

#include "platform/socket.h"

#define KADRIX_TLS_EXPORT __attribute__((visibility("default")))

// StartTls (tls.h) with raw pointers: takes ownership of `transport` in every case
// (it is destroyed when the handshake fails) and returns the verified connection,
// owned by the caller. `host` is a NUL-terminated name or IP literal. Throws
// SocketError, as StartTls does.
extern "C" KADRIX_TLS_EXPORT kadrix::Connection* kadrix_tls_start(kadrix::Connection* transport,
                                                                  const char* host);
