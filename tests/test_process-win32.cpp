/*
 * Runs a command through CreateProcessW with its output captured in files, and detects a process
 * waiting for the installation lock by counting the handles of the lock's mutex. For a run, the
 * arguments are quoted into one command line, the child inherits handles to the capture files, and
 * these are read back once it has ended.
 */
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// After windows.h, which it needs.
#include <winternl.h>

#include <cstdio>
#include <stdexcept>
#include <string>

#include "platform.h"
#include "test_process.h"
#include "test_support.h"

namespace tarvex::testing {

namespace {

// Quotes one argument so that CommandLineToArgvW gives it back unchanged.
std::wstring Quote(const std::wstring& argument) {
  // An empty argument needs the quotes too, or it would vanish from the command line.
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are literal unless a quote follows them, so they are counted until the next
    // character decides. One backslash before a quote becomes 2 * 1 + 1 = 3: two give the
    // backslash back, the third escapes the quote.
    quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted.push_back(c);
  }
  // The closing quote comes next, so trailing backslashes are doubled to keep them from escaping
  // it.
  quoted.append(2 * backslashes, L'\\');
  return quoted + L"\"";
}

HANDLE CreateInheritable(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  // TRUE makes the handle inheritable, without which the child could not use it as a standard
  // stream.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  const HANDLE handle = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + path.string());
  return handle;
}

// How many handles the object has, in every process (ntdll's count, which
// kernel32 does not give); 0 where it cannot be read.
ULONG HandleCount(HANDLE object) {
  using QueryObject = NTSTATUS(NTAPI*)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);
  const auto query = reinterpret_cast<QueryObject>(reinterpret_cast<void (*)()>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
  PUBLIC_OBJECT_BASIC_INFORMATION information{};
  if (query == nullptr || !NT_SUCCESS(query(object, ObjectBasicInformation, &information,
                                            sizeof information, nullptr))) {
    return 0;
  }
  return information.HandleCount;
}

}  // namespace

bool SomeRunWaitsForTheInstallation(const std::filesystem::path& folder) {
  const std::u16string name = platform::InstallationLockName(folder.u16string());
  // Opens an existing mutex but creates none, so the result is false at once when nobody has it
  // open. The name is copied unit by unit, as wchar_t has 16 bits on Windows.
  const HANDLE lock =
      OpenMutexW(SYNCHRONIZE, FALSE, std::wstring(name.begin(), name.end()).c_str());
  if (lock == nullptr) return false;
  // The holder's handle, this one, and the waiting run's.
  bool waiting = false;
  // At most 2000 polls with 10 ms of sleep each, about 20 seconds. An unreadable count is 0, never
  // above 2, and so ends in false after the last poll.
  for (int poll = 0; poll < 2000 && !waiting; ++poll) {
    waiting = HandleCount(lock) > 2;
    if (!waiting) Sleep(10);
  }
  CloseHandle(lock);
  return waiting;
}

ProcessResult RunProcess(const std::vector<std::filesystem::path>& command,
                         const ProcessOptions& options) {
  TemporaryDirectory captures;
  std::wstring command_line;
  for (const auto& argument : command) {
    if (!command_line.empty()) command_line += L' ';
    command_line += Quote(argument.wstring());
  }
  // Reading from NUL gives end of file at once, so the child cannot hang waiting for input.
  const HANDLE input = CreateInheritable("NUL", GENERIC_READ, OPEN_EXISTING);
  const HANDLE output = CreateInheritable(captures / "stdout", GENERIC_WRITE, CREATE_ALWAYS);
  const HANDLE error = CreateInheritable(captures / "stderr", GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = error;
  PROCESS_INFORMATION process{};
  const std::wstring directory = options.working_directory.wstring();
  // Wine now and then fails to start a process at all (ERROR_INTERNAL_ERROR,
  // seen with sixteen started at once); nothing ran, so it is tried again, at
  // most twice, and each retry is told on standard error.
  BOOL started = FALSE;
  for (int attempt = 1; !started; ++attempt) {
    // CreateProcessW may write into the command line, hence the mutable data(). The TRUE lets the
    // child inherit the three handles.
    started = CreateProcessW(command.front().c_str(), command_line.data(), nullptr, nullptr, TRUE,
                             0, nullptr, directory.empty() ? nullptr : directory.c_str(), &startup,
                             &process);
    if (started || GetLastError() != ERROR_INTERNAL_ERROR || attempt == 3) break;
    std::fprintf(stderr, "CreateProcessW failed with ERROR_INTERNAL_ERROR; attempt %d\n",
                 attempt + 1);
  }
  // Read before the CloseHandle calls, which could overwrite it.
  const DWORD start_error = GetLastError();
  // The child has its own copies by now, and these are closed before a failed start throws.
  CloseHandle(input);
  CloseHandle(output);
  CloseHandle(error);
  if (!started) throw std::runtime_error("CreateProcessW failed: " + std::to_string(start_error));
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 0;
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  ProcessResult result;
  // Codes above INT_MAX turn negative: 0xC0000005, an access violation, becomes -1073741819. The
  // signal field stays 0 here.
  result.exit_code = static_cast<int>(exit_code);
  result.standard_output = ReadBytes(captures / "stdout");
  result.standard_error = ReadBytes(captures / "stderr");
  return result;
}

}  // namespace tarvex::testing
