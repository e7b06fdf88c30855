// Implements platform/process.hpp with CreateProcessW: no console window, the child inherits
// exactly its three standard handles (by list, so that a child started at the same moment by
// another request gets none of ours), both outputs read through overlapped pipes on Asio's
// Windows handles, and the end awaited on the process handle without a thread of its own.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/windows/object_handle.hpp>

#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/process_common.hpp"
#include "platform/system.hpp"
#include "platform/win32.hpp"

namespace qor::platform {

namespace asio = boost::asio;
using win32::Handle;
using win32::last_error;

namespace {

// One argument as the C runtime's parser (CommandLineToArgvW's rules) reads it back: quoted when
// it holds a space, a tab or a quote, or is empty; backslashes doubled only before a quote.
void append_quoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

bool has_dir_part(const std::wstring& program) {
  return program.find_first_of(L"\\/:") != std::wstring::npos;
}

// A bare name is looked up in the folders of PATH only, with ".exe" added when it has no
// extension. CreateProcessW's own search would look in the current folder first, where anyone
// who can write there could plant a program of that name.
std::optional<std::wstring> search_path(const std::wstring& name) {
  std::wstring file = name;
  if (file.find(L'.') == std::wstring::npos) file += L".exe";
  DWORD need = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (need == 0) return std::nullopt;
  std::wstring path(need, L'\0');
  DWORD got = ::GetEnvironmentVariableW(L"PATH", path.data(), need);
  if (got == 0 || got >= need) return std::nullopt;
  path.resize(got);
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find(L';', start);
    if (end == std::wstring::npos) end = path.size();
    std::wstring dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') {
      dir = dir.substr(1, dir.size() - 2);
    }
    // An empty entry would mean the current folder.
    if (dir.empty()) continue;
    std::wstring candidate = dir;
    if (!win32::is_sep(candidate.back())) candidate += L'\\';
    candidate += file;
    DWORD a = ::GetFileAttributesW(candidate.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0) return candidate;
  }
  return std::nullopt;
}

// A pipe whose reading end is overlapped (an anonymous pipe cannot be) and whose writing end the
// child inherits. The name is this process's own and the first instance is demanded, so that no
// other process can have made it in advance.
struct Pipe {
  Handle read;
  Handle write;

  std::error_code open() {
    static std::atomic<unsigned long> serial{0};
    std::wstring name = L"\\\\.\\pipe\\qor-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                        std::to_wstring(serial.fetch_add(1)) + L"-" +
                        std::to_wstring(::GetTickCount64());
    read = Handle(::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 65536,
        0, nullptr));
    if (!read.valid()) return last_error();
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    write = Handle(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!write.valid()) return last_error();
    return {};
  }
  void close_write() { write.reset(); }
  HANDLE release_read() { return read.release(); }
};

Expected<Handle, std::error_code> spawn(const std::string& program,
                                        const std::vector<std::string>& args, Pipe& out,
                                        Pipe& err) {
  // An argument cut short at its NUL byte would run another command than the one asked for.
  if (holds_nul(program) ||
      std::any_of(args.begin(), args.end(), [](const std::string& a) { return holds_nul(a); })) {
    return unexpected(std::make_error_code(std::errc::invalid_argument));
  }
  auto wprogram = win32::widen(program);
  if (!wprogram) return unexpected(wprogram.error());
  std::wstring application = *wprogram;
  if (!has_dir_part(application)) {
    auto found = search_path(application);
    if (!found) return unexpected(program_not_found());
    application = *found;
  } else if (auto long_form = win32::wide_path(program)) {
    application = *long_form;
  }
  std::wstring line;
  append_quoted(line, *wprogram);
  for (const auto& a : args) {
    auto wa = win32::widen(a);
    if (!wa) return unexpected(wa.error());
    line += L' ';
    append_quoted(line, *wa);
  }

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Handle nul(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!nul.valid()) return unexpected(last_error());

  HANDLE inherited[3] = {nul.get(), out.write.get(), err.write.get()};
  SIZE_T list_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<unsigned char> list_mem(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_mem.data());
  if (!::InitializeProcThreadAttributeList(list, 1, 0, &list_size)) {
    return unexpected(last_error());
  }
  struct ListGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST l;
    ~ListGuard() { ::DeleteProcThreadAttributeList(l); }
  } guard{list};
  if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof inherited, nullptr, nullptr)) {
    return unexpected(last_error());
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = nul.get();
  si.StartupInfo.hStdOutput = out.write.get();
  si.StartupInfo.hStdError = err.write.get();
  si.lpAttributeList = list;
  PROCESS_INFORMATION pi{};
  const DWORD flags = CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
  if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                        nullptr, &si.StartupInfo, &pi)) {
    return unexpected(last_error());
  }
  ::CloseHandle(pi.hThread);
  return Handle(pi.hProcess);
}

process_common::Ended reap(asio::windows::object_handle process) {
  auto [ec] = co_await process.async_wait(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return unexpected(std::error_code(ec.value(), std::system_category()));
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.native_handle(), &code)) co_return unexpected(last_error());
  co_return std::optional<int>(static_cast<int>(code));
}

}  // namespace

Expected<process_common::Child, std::error_code> process_common::start(
    const asio::any_io_executor& ex, const std::string& program,
    const std::vector<std::string>& args) {
  return start_on_pipes<Pipe>(ex, [&](Pipe& out, Pipe& err) -> Expected<Ended, std::error_code> {
    auto process = spawn(program, args, out, err);
    if (!process) return unexpected(process.error());
    return reap(asio::windows::object_handle(ex, process->release()));
  });
}

std::optional<std::string> sdk_adb_path() {
  auto base = env_text("LOCALAPPDATA");
  if (!base) return std::nullopt;
  std::string p = *base;
  for (const char* part : {"Android", "Sdk", "platform-tools", "adb.exe"}) p = path_join(p, part);
  return p;
}

bool path_exists(const std::string& path) { return stat_path(path).has_value(); }

}  // namespace qor::platform
