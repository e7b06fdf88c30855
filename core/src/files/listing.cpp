#include "files/listing.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/utf8.hpp"
#include "files/blocking.hpp"
#include "files/handlers.hpp"
#include "platform/fs.hpp"
#include "platform/memory.hpp"
#include "platform/system.hpp"
#include "server/body.hpp"
#include "server/errors.hpp"
#include "wire/json_write.hpp"
#include "wire/lower_case.hpp"

namespace qor::files {

namespace asio = boost::asio;

namespace {

std::uint64_t shown_size(const platform::FileMeta& m) { return m.is_dir ? 0 : m.size; }

std::uint64_t shown_modified(const platform::FileMeta& m) {
  return m.has_modified && m.modified > 0 ? static_cast<std::uint64_t>(m.modified) : 0;
}

// Leaves the rows a listing shows, each with the metadata it shows, in the folder's order.
void keep_listed(std::vector<platform::DirItem>& items) {
  for (auto& item : items) {
    if (item.has_meta || item.listed_link) continue;
    // The folder can be read but the entry refuses to be opened (no rights, or held by the
    // system, as a paging file is): what the folder records for the name stands in for the
    // metadata.
    const auto kind = platform::error_kind(item.meta_error);
    if (kind == platform::ErrorKind::permission_denied ||
        kind == platform::ErrorKind::sharing_violation) {
      item.meta = platform::FileMeta{};
      item.meta.is_dir = item.listed_dir;
      if (item.has_listed_meta) {
        item.meta.size = item.listed_size;
        item.meta.modified = item.listed_modified;
        item.meta.has_modified = true;
      }
      item.has_meta = true;
    }
  }
  std::erase_if(items, [](const platform::DirItem& item) { return !item.has_meta; });
}

// Moves the rows where `order` says (row i takes the row at order[i]) by following each cycle
// of the permutation, so that no second list of rows is ever held. `order` is used up.
void apply_order(std::vector<platform::DirItem>& items, std::vector<std::uint32_t>& order) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (order[i] == i) continue;
    platform::DirItem held = std::move(items[i]);
    std::size_t j = i;
    for (;;) {
      std::size_t k = order[j];
      order[j] = static_cast<std::uint32_t>(j);
      if (k == i) {
        items[j] = std::move(held);
        break;
      }
      items[j] = std::move(items[k]);
      j = k;
    }
  }
}

// The order of entry_less, stable, with each name lowered once instead of at every comparison.
// Only the keys are sorted; the rows are then moved into place.
void sort_listed(std::vector<platform::DirItem>& items) {
  struct Key {
    std::string lowered;
    std::uint32_t index;
    bool is_dir;
  };
  std::vector<std::uint32_t> order;
  {
    std::vector<Key> keys;
    keys.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::string& name = items[i].name;
      std::string lowered = is_valid_utf8(name) ? lower_name(name) : lower_name(utf8_lossy(name));
      keys.push_back({std::move(lowered), static_cast<std::uint32_t>(i), items[i].meta.is_dir});
    }
    // The index as the last key makes the order stable without a stable sort's extra buffer.
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
      if (a.is_dir != b.is_dir) return a.is_dir;
      // std::string compares as unsigned bytes (char_traits<char>::compare is memcmp-like).
      if (int c = a.lowered.compare(b.lowered); c != 0) return c < 0;
      return a.index < b.index;
    });
    order.reserve(keys.size());
    for (const Key& k : keys) order.push_back(k.index);
  }
  apply_order(items, order);
}

// One folder's rows, read, sorted and held once until the answer has gone out.
struct FolderRows {
  std::string path;  // as asked
  // What every row's path starts with: path_join(path, name) is this followed by the name.
  std::string prefix;
  bool prefix_valid = true;
  std::vector<platform::DirItem> items;
};

Expected<FolderRows, std::error_code> read_rows(const std::string& path) {
  auto items = platform::read_dir(path);
  if (!items) return unexpected(items.error());
  FolderRows rows;
  rows.path = path;
  rows.prefix = platform::path_join(path, "");
  rows.prefix_valid = is_valid_utf8(rows.prefix);
  rows.items = std::move(*items);
  keep_listed(rows.items);
  sort_listed(rows.items);
  return rows;
}

// The shown text of one row: names and paths that are not UTF-8 go out cleaned. The views point
// into the row or into the two buffers, which are reused from row to row.
wire::EntryView row_view(const FolderRows& rows, const platform::DirItem& item,
                         std::string& name_buf, std::string& path_buf) {
  const bool name_valid = is_valid_utf8(item.name);
  std::string_view name = item.name;
  if (!name_valid) {
    name_buf = utf8_lossy(item.name);
    name = name_buf;
  }
  path_buf.assign(rows.prefix).append(item.name);
  if (!name_valid || !rows.prefix_valid) path_buf = utf8_lossy(path_buf);
  return {name, path_buf, item.meta.is_dir, shown_size(item.meta), shown_modified(item.meta)};
}

std::vector<wire::Entry> to_entries(FolderRows rows) {
  std::vector<wire::Entry> out;
  out.reserve(rows.items.size());
  std::string name_buf, path_buf;
  for (auto& item : rows.items) {
    wire::EntryView v = row_view(rows, item, name_buf, path_buf);
    wire::Entry e;
    e.path = std::string(v.path);
    e.name = v.name.data() == item.name.data() ? std::move(item.name) : std::string(v.name);
    e.is_dir = v.is_dir;
    e.size = v.size;
    e.modified = v.modified;
    out.push_back(std::move(e));
  }
  return out;
}

// Answers of at least this length go out in pieces made as the socket takes them.
constexpr std::uint64_t kStreamedLength = 256 << 10;
// After an answer of at least this length the allocator's free memory goes back to the system.
constexpr std::uint64_t kReleaseLength = 4 << 20;
// Pieces of about this length: large enough for few writes, small enough to stay in the cache.
constexpr std::size_t kPieceLength = 64 << 10;

// The text of a folder's listing, made piece by piece; the rows are let go with it, and the
// memory of a large one is handed back to the system.
class ListingText {
 public:
  explicit ListingText(FolderRows rows) : rows_(std::move(rows)) {}
  ListingText(const ListingText&) = delete;
  ListingText& operator=(const ListingText&) = delete;
  ~ListingText() {
    const bool large = length_ >= kReleaseLength;
    std::vector<platform::DirItem>().swap(rows_.items);
    if (large) platform::release_free_memory();
  }

  std::uint64_t length() const { return length_; }

  // The sizing pass: the length of the whole text, before any of it is made.
  std::uint64_t measure() {
    std::uint64_t n = wire::list_head_size(rows_.path) + wire::list_tail_size();
    for (std::size_t i = 0; i < rows_.items.size(); ++i) {
      n += wire::list_row_size(row_view(rows_, rows_.items[i], name_buf_, path_buf_), i == 0);
    }
    length_ = n;
    return n;
  }

  // Appends the next piece of about kPieceLength; false when the text is all out.
  bool next_piece(std::string& out) {
    if (done_) return false;
    if (!head_done_) {
      wire::append_list_head(out, rows_.path);
      head_done_ = true;
    }
    while (next_ < rows_.items.size() && out.size() < kPieceLength) {
      wire::append_list_row(out, row_view(rows_, rows_.items[next_], name_buf_, path_buf_),
                            next_ == 0);
      ++next_;
    }
    if (next_ == rows_.items.size()) {
      wire::append_list_tail(out);
      done_ = true;
    }
    return true;
  }

  std::string whole() {
    std::string out;
    out.reserve(static_cast<std::size_t>(length_));
    std::string piece;
    while (next_piece(piece)) {
      out += piece;
      piece.clear();
    }
    return out;
  }

 private:
  FolderRows rows_;
  std::uint64_t length_ = 0;
  std::size_t next_ = 0;
  bool head_done_ = false;
  bool done_ = false;
  std::string name_buf_, path_buf_;
};

}  // namespace

std::string lower_name(std::string_view utf8) { return wire::unicode_lower(utf8); }

bool entry_less(const wire::Entry& a, const wire::Entry& b) {
  if (a.is_dir != b.is_dir) return a.is_dir;
  // std::string compares as unsigned bytes (char_traits<char>::compare is memcmp-like).
  return lower_name(a.name) < lower_name(b.name);
}

Expected<std::vector<wire::Entry>, std::error_code> list_dir_blocking(const std::string& path) {
  auto rows = read_rows(path);
  if (!rows) return unexpected(rows.error());
  return to_entries(std::move(*rows));
}

asio::awaitable<Expected<std::vector<wire::Entry>, std::error_code>> list_dir(std::string path) {
  co_return co_await blocking_value([&path] { return list_dir_blocking(path); });
}

std::vector<wire::Entry> roots_to_entries(const std::vector<std::string>& roots) {
  std::vector<wire::Entry> out;
  out.reserve(roots.size());
  for (const auto& r : roots) {
    wire::Entry e;
    e.name = r;
    e.path = r;
    e.is_dir = true;
    e.size = 0;
    e.modified = 0;
    out.push_back(std::move(e));
  }
  return out;
}

asio::awaitable<server::Response> list_handler(server::Request& req) {
  auto query = server::read_query<wire::PathQuery>(req);
  if (!query) co_return server::to_response(query.error());
  if (auto ok = server::check_no_nul({query->path.value_or(std::string())}); !ok) {
    co_return server::to_response(ok.error());
  }
  if (!query->path || query->path->empty()) {
    wire::ListResp resp;
    // The roots stay in the system's order.
    resp.entries = roots_to_entries(platform::drive_roots());
    co_return server::json_response(wire::to_json(resp));
  }
  auto text = co_await blocking_value(
      [&path = *query->path]() -> Expected<std::shared_ptr<ListingText>, std::error_code> {
        auto rows = read_rows(path);
        if (!rows) return unexpected(rows.error());
        auto t = std::make_shared<ListingText>(std::move(*rows));
        t->measure();
        return t;
      });
  if (!text) co_return server::to_response(server::io_error(text.error()));
  std::shared_ptr<ListingText> t = std::move(*text);
  if (t->length() < kStreamedLength) co_return server::json_response(t->whole());
  server::Response r = server::json_response({});
  r.stream = server::StreamBody{t->length(), [t](std::string& out) { return t->next_piece(out); }};
  co_return r;
}

}  // namespace qor::files
