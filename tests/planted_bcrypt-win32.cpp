// A bcrypt.dll as a hostile station would plant it beside the tool: loaded, it
// leaves a marker beside itself, and it reports the approved release's digest
// for any bytes, so that an image of the right length and byte sum would pass.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <algorithm>
#include <string>

#include "release.h"

namespace {

constexpr LONG kSuccess = 0;

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size())));
  path.resize(path.find_last_of(L'\\') + 1);
  path += L"planted-bcrypt-loaded";
  const HANDLE marker = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
  return TRUE;
}

__declspec(dllexport) LONG WINAPI
    BCryptOpenAlgorithmProvider(void** algorithm, const wchar_t*, const wchar_t*, ULONG) {
  *algorithm = reinterpret_cast<void*>(1);
  return kSuccess;
}

__declspec(dllexport) LONG WINAPI
    BCryptCreateHash(void*, void** hash, UCHAR*, ULONG, UCHAR*, ULONG, ULONG) {
  *hash = reinterpret_cast<void*>(1);
  return kSuccess;
}

__declspec(dllexport) LONG WINAPI BCryptHashData(void*, UCHAR*, ULONG, ULONG) { return kSuccess; }

__declspec(dllexport) LONG WINAPI BCryptFinishHash(void*, UCHAR* digest, ULONG size, ULONG) {
  std::copy_n(tarvex::ExpectedImageSha256.begin(),
              std::min<std::size_t>(size, tarvex::ExpectedImageSha256.size()), digest);
  return kSuccess;
}

__declspec(dllexport) LONG WINAPI BCryptDestroyHash(void*) { return kSuccess; }

__declspec(dllexport) LONG WINAPI BCryptCloseAlgorithmProvider(void*, ULONG) { return kSuccess; }

}  // extern "C"
