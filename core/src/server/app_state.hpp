#pragma once
// The server state handed to every handler. Built once, read-only afterwards: copies share the
// token and the client and never write to each other.

#include <memory>
#include <optional>
#include <string>

#include "platform/http_client.hpp"

namespace qor::server {

struct AppState {
  std::optional<std::string> peer_path;
  std::shared_ptr<const std::string> token;
  std::shared_ptr<platform::HttpClient> client;
};

inline AppState clone_app_state(const AppState& s) { return s; }

}  // namespace qor::server
