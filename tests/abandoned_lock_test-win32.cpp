// A run killed while it held the installation leaves its mutex abandoned:
// Windows hands it to the next waiter with WAIT_ABANDONED, which is the lock
// all the same, the dead run having nothing left to protect.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <thread>

#include "end_to_end_fixture.h"
#include "platform.h"

namespace tarvex::testing {
namespace {

using AbandonedLockTest = EndToEnd;

// The lock holder (lock_holder-win32.cpp), started and not waited for; its
// process handle, or nullptr where it could not be started.
HANDLE StartLockHolder(const std::wstring& mutex_name, const fs::path& marker, bool wait) {
  std::wstring command = L"lock_holder \"" + mutex_name + L"\" \"" + marker.wstring() +
                         (wait ? L"\" wait" : L"\" exit");
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(fs::path(TARVEX_LOCK_HOLDER).c_str(), command.data(), nullptr, nullptr, FALSE,
                      0, nullptr, nullptr, &startup, &process)) {
    return nullptr;
  }
  CloseHandle(process.hThread);
  return process.hProcess;
}

// True once the marker exists, within seconds.
bool AppearsSoon(const fs::path& marker) {
  for (int poll = 0; poll < 2000; ++poll) {
    if (fs::exists(marker)) return true;
    Sleep(10);
  }
  return false;
}

// A process that took the installation's mutex ends without releasing it: it
// ends on its own while another process keeps the mutex open, or it is killed
// while a run waits for it. Either way the next run takes the lock and says OK.
TEST_F(AbandonedLockTest, ALockWhoseHolderDiedIsTakenByTheNextRun) {
  const struct {
    const char* name;
    bool killed_while_the_run_waits;
  } rows[] = {
      {"holder_ended_before_the_run", false},
      {"holder_killed_while_the_run_waits", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    InstallInto(tool_directory_ / row.name);
    const std::u16string name = platform::InstallationLockName(installation_.u16string());
    const std::wstring wide_name(name.begin(), name.end());
    const fs::path marker = work_directory_ / (std::string(row.name) + ".held");
    // Another handle keeps an ended holder's mutex, abandoned, from going with it;
    // a waiting run's own handle does the same.
    HANDLE kept = nullptr;
    if (!row.killed_while_the_run_waits) {
      kept = CreateMutexW(nullptr, FALSE, wide_name.c_str());
      ASSERT_NE(kept, nullptr);
    }
    const HANDLE holder = StartLockHolder(wide_name, marker, row.killed_while_the_run_waits);
    ASSERT_NE(holder, nullptr);
    const bool held = AppearsSoon(marker);
    ProcessResult result;
    bool waited = false;
    if (row.killed_while_the_run_waits) {
      std::thread run([&] { result = Run({Image(), "1234", "400"}); });
      waited = SomeRunWaitsForTheInstallation(installation_);
      TerminateProcess(holder, 1);
      run.join();
    } else {
      WaitForSingleObject(holder, INFINITE);
      result = Run({Image(), "1234", "400"});
    }
    DWORD holder_exit = 0;
    WaitForSingleObject(holder, INFINITE);
    GetExitCodeProcess(holder, &holder_exit);
    CloseHandle(holder);
    if (kept != nullptr) CloseHandle(kept);
    ASSERT_TRUE(held) << "the holder never took the mutex; exit code " << holder_exit;
    EXPECT_EQ(holder_exit, row.killed_while_the_run_waits ? 1u : 0u);
    if (row.killed_while_the_run_waits) {
      EXPECT_TRUE(waited) << "the run was not seen waiting for the holder";
    }
    EXPECT_EQ(result.exit_code, 0) << result.standard_error;
    ExpectReport(result, {"OK"});
    ExpectPersonalised("1234", "9001");
  }
}

}  // namespace
}  // namespace tarvex::testing
