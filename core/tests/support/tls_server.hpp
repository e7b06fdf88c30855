#pragma once
// An https server on 127.0.0.1 whose certificate is self-signed, made fresh for each server and
// otherwise valid for that address: openssl's s_server on the Linux host (HostShell). It serves
// one connection, printing what reaches it, and ends, or ends after a minute unused.
//
// The certificate names the address by its common name alone: Wine's check of a server's name
// matches no address among a certificate's alternative names (it finds CERT_E_CN_NO_MATCH), so
// with one it would fail the handshake on the name before any check of the roots.

#include <optional>
#include <string>

#include "support/host_shell.hpp"
#include "support/server_process.hpp"

namespace qor::test {

class TlsServer {
 public:
  // Why no such server can run here, or nothing when one can.
  static std::optional<std::string> unavailable();
  // Makes the certificate and waits until the server listens; throws std::runtime_error with
  // what openssl said when it does not come up.
  TlsServer();
  const std::string& url() const { return url_; }  // "https://127.0.0.1:<port>/"
  // What the server printed, the bytes that reached it among them, once its connection has
  // ended (or a few seconds on, if it has not).
  std::string received() const;

 private:
  TempDir dir_;
  std::string url_;
  std::optional<HostShell> shell_;
};

}  // namespace qor::test
