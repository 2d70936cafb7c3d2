// TLS under the HTTP client: the secure transport for https addresses. OpenSSL on
// Linux (tls_openssl.cpp), SChannel on Windows (tls_schannel.cpp).
#pragma once

#include <memory>
#include <string>

#include "platform/socket.h"

namespace kadrix::http {

// Runs a TLS client handshake (TLS 1.2 or later) over `transport`, an open
// connection to the server or a tunnel to it, and verifies the server: its
// certificate chain against the system's trust store, and `host` against the
// certificate (a DNS name is checked against its names and sent as SNI; an IP
// literal is checked against its IP addresses and no SNI is sent). Returns the
// connection that encrypts what is sent and decrypts what is received; it owns
// `transport`. No request byte is ever sent before the server has been verified.
// Throws SocketError whose what() says why, e.g. "certificate not trusted: unable to
// get local issuer certificate"; the same line goes to the diagnostic output
// (standard error on Linux, the debugger output on Windows). Every wait is bounded by
// the transport's own limits.
std::unique_ptr<Connection> StartTls(std::unique_ptr<Connection> transport, const std::string& host);

}  // namespace kadrix::http
