// Stands for a run killed while it held the installation: takes the named
// mutex given and never releases it. Usage:
//   lock_holder <mutex name> <marker file> exit   takes it, makes the marker, ends
//   lock_holder <mutex name> <marker file> wait   the same, then waits to be killed
// The marker tells the test the mutex is held. Exit code 0, or 2 for wrong
// arguments, 3 where the mutex could not be taken at once.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string_view>

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string_view mode = argv[3];
  if (mode != "exit" && mode != "wait") return 2;
  const HANDLE mutex = CreateMutexA(nullptr, FALSE, argv[1]);
  if (mutex == nullptr || WaitForSingleObject(mutex, 0) != WAIT_OBJECT_0) return 3;
  const HANDLE marker =
      CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker == INVALID_HANDLE_VALUE) return 3;
  CloseHandle(marker);
  if (mode == "wait") Sleep(INFINITE);
  // Ends owning the mutex: the system abandons it.
  return 0;
}
