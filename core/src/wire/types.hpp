#pragma once
// The records that cross the HTTP API. Members are in the declared order: the order
// of the JSON members written and of the elements of the array form that the readers accept.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qor::wire {

// Answer records.

struct Entry {
  std::string name;
  std::string path;
  bool is_dir = false;
  uint64_t size = 0;
  uint64_t modified = 0;

  bool operator==(const Entry&) const = default;
};

struct ListResp {
  std::string path;
  std::vector<Entry> entries;

  bool operator==(const ListResp&) const = default;
};

struct TransferStats {
  uint64_t files = 0;
  uint64_t bytes = 0;

  bool operator==(const TransferStats&) const = default;
};

struct DevStatusResp {
  std::vector<std::string> devices;
  bool wireless_connected = false;
  std::string model;
  std::string target_ip;
  bool is_pc = false;

  bool operator==(const DevStatusResp&) const = default;
};

struct InfoResp {
  std::string name;
  std::string os;
  std::string sep;
  std::vector<std::string> roots;
  std::vector<std::string> tailscale;

  bool operator==(const InfoResp&) const = default;
};

// Request bodies.

struct PullReq {
  std::string peer;
  std::string token;
  std::string remote_path;
  bool is_dir = false;
  std::string local_dir;

  bool operator==(const PullReq&) const = default;
};

struct PushReq {
  std::string peer;
  std::string token;
  std::string local_path;
  std::string remote_dir;

  bool operator==(const PushReq&) const = default;
};

struct CopyReq {
  std::string src;
  std::string dst_dir;

  bool operator==(const CopyReq&) const = default;
};

struct DevConnectReq {
  std::optional<std::string> ip;
  std::optional<uint16_t> port;

  bool operator==(const DevConnectReq&) const = default;
};

struct DevInstallReq {
  std::string path;
  std::optional<std::string> ip;

  bool operator==(const DevInstallReq&) const = default;
};

struct DevRunReq {
  std::string package;
  std::optional<std::string> action;
  std::optional<std::string> ip;

  bool operator==(const DevRunReq&) const = default;
};

struct AppRunReq {
  std::string package;
  std::optional<std::string> action;

  bool operator==(const AppRunReq&) const = default;
};

// Query records: every member optional.

struct PathQuery {
  std::optional<std::string> path;

  bool operator==(const PathQuery&) const = default;
};

struct LogQuery {
  std::optional<uint64_t> lines;
  std::optional<std::string> filter;

  bool operator==(const LogQuery&) const = default;
};

struct DevLogQuery {
  std::optional<uint64_t> lines;
  std::optional<std::string> filter;
  std::optional<std::string> ip;

  bool operator==(const DevLogQuery&) const = default;
};

}  // namespace qor::wire
