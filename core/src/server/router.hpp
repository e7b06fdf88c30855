#pragma once
// The route table and the layers every request passes: CORS, access, body limit, handler.

#include <memory>
#include <string>
#include <vector>

#include "server/http.hpp"
#include "server/routes.hpp"

namespace qor::server {

class Router {
 public:
  Router(AppState state, const HandlerTable& handlers);

  // Answers one request whose head has been read; the body is read by the handler if at all.
  asio::awaitable<Response> handle(Request& req) const;

  const AppState& state() const { return state_; }

 private:
  struct MethodRoute {
    http::verb method;
    Handler handler;
  };
  struct PathRoute {
    std::string path;
    std::vector<MethodRoute> methods;
    std::string allow;  // "GET,HEAD,PUT" and the like
  };

  const PathRoute* find(std::string_view path) const;

  AppState state_;
  std::vector<PathRoute> routes_;
};

// Builds the shared client, the state and the router with every available handler.
std::shared_ptr<Router> build_router(std::string token, std::optional<std::string> peer_path);

}  // namespace qor::server
