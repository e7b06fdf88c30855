#include "server/router.hpp"

#include "server/access.hpp"
#include "server/texts.hpp"

namespace qor::server {

namespace {

struct TableRow {
  const char* path;
  http::verb method;
  Handler HandlerTable::*handler;
};

// The route table, in registration order.
const TableRow kTable[] = {
    {"/", http::verb::get, &HandlerTable::index_page},
    {"/api/info", http::verb::get, &HandlerTable::get_info},
    {"/api/peer", http::verb::get, &HandlerTable::get_peer},
    {"/api/peer", http::verb::put, &HandlerTable::put_peer},
    {"/api/settings", http::verb::get, &HandlerTable::get_settings},
    {"/api/settings", http::verb::put, &HandlerTable::put_settings},
    {"/api/list", http::verb::get, &HandlerTable::list_handler},
    {"/api/file", http::verb::get, &HandlerTable::get_file},
    {"/api/file", http::verb::put, &HandlerTable::put_file},
    {"/api/file", http::verb::delete_, &HandlerTable::delete_file},
    {"/api/mkdir", http::verb::post, &HandlerTable::make_dir},
    {"/api/pull", http::verb::post, &HandlerTable::pull_handler},
    {"/api/push", http::verb::post, &HandlerTable::push_handler},
    {"/api/copy", http::verb::post, &HandlerTable::copy_local},
    {"/api/dev/status", http::verb::get, &HandlerTable::dev_status},
    {"/api/dev/adb/connect", http::verb::post, &HandlerTable::adb_connect},
    {"/api/dev/install", http::verb::post, &HandlerTable::dev_install},
    {"/api/native_install", http::verb::post, &HandlerTable::native_install},
    {"/api/app/run", http::verb::post, &HandlerTable::app_run},
    {"/api/app/logcat", http::verb::get, &HandlerTable::app_logcat},
    {"/api/dev/run", http::verb::post, &HandlerTable::dev_run},
    {"/api/dev/logcat", http::verb::get, &HandlerTable::dev_logcat},
};

void add_cors(Response& r, bool allow_origin) {
  if (allow_origin) r.headers.set(http::field::access_control_allow_origin, "*");
  r.headers.insert(http::field::vary, texts::kCorsVary);
}

}  // namespace

Router::Router(AppState state, const HandlerTable& handlers) : state_(std::move(state)) {
  for (const auto& row : kTable) {
    const Handler& h = handlers.*row.handler;
    if (!h) continue;
    PathRoute* route = nullptr;
    for (auto& r : routes_) {
      if (r.path == row.path) route = &r;
    }
    if (route == nullptr) {
      routes_.push_back({row.path, {}, {}});
      route = &routes_.back();
    }
    route->methods.push_back({row.method, h});
    if (!route->allow.empty()) route->allow += ",";
    route->allow += std::string(http::to_string(row.method));
    if (row.method == http::verb::get) route->allow += ",HEAD";
  }
}

const Router::PathRoute* Router::find(std::string_view path) const {
  for (const auto& r : routes_) {
    if (r.path == path) return &r;
  }
  return nullptr;
}

asio::awaitable<Response> Router::handle(Request& req) const {
  const PathRoute* route = find(req.path);
  const Handler* handler = nullptr;
  if (route != nullptr) {
    for (const auto& m : route->methods) {
      if (m.method == req.method ||
          (req.method == http::verb::head && m.method == http::verb::get)) {
        handler = &m.handler;
        break;
      }
    }
  }
  const bool wrong_method = route != nullptr && handler == nullptr;

  if (req.method == http::verb::options) {
    Response r = empty_response(http::status::ok);
    add_cors(r, true);
    r.headers.set(http::field::access_control_allow_methods, "*");
    if (auto h = req.header(http::field::access_control_request_headers)) {
      r.headers.set(http::field::access_control_allow_headers, *h);
    }
    if (wrong_method) r.headers.set(http::field::allow, route->allow);
    co_return r;
  }

  Response r;
  bool page = false;
  if (auto refused = auth_middleware(state_, req)) {
    r = std::move(*refused);
  } else if (route == nullptr) {
    r = empty_response(http::status::not_found);
  } else if (wrong_method) {
    r = empty_response(http::status::method_not_allowed);
  } else {
    req.head = req.method == http::verb::head;
    req.state = clone_app_state(state_);
    r = co_await (*handler)(req);
    page = route->path == "/";
  }
  if (wrong_method) r.headers.set(http::field::allow, route->allow);
  add_cors(r, !page);
  co_return r;
}

std::shared_ptr<Router> build_router(std::string token, std::optional<std::string> peer_path) {
  AppState state;
  state.peer_path = std::move(peer_path);
  state.token = std::make_shared<const std::string>(std::move(token));
  state.client = platform::HttpClient::create(platform::HttpClientOptions{});
  HandlerTable table;
  add_frame_routes(table);
  files::add_routes(table);
  device::add_routes(table);
  page::add_routes(table);
  return std::make_shared<Router>(std::move(state), table);
}

}  // namespace qor::server
