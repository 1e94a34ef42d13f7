// The least I/O a run's contract needs, with no checks: read the image, then
// save the output and the log each as a flushed temporary file renamed into
// place with its folder flushed, then print one line. bench/whole_run.py times
// the tool against it.
//
//     durable_floor <image> <folder>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

std::string ReadWhole(const char* path) {
  std::string bytes;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  char chunk[1 << 16];
  for (ssize_t got; fd >= 0 && (got = ::read(fd, chunk, sizeof chunk)) > 0;) {
    bytes.append(chunk, static_cast<std::size_t>(got));
  }
  if (fd >= 0) ::close(fd);
  return bytes;
}

void SaveDurably(const std::string& folder, const char* name, std::string_view bytes) {
  const std::string temporary = folder + "/~floor.tmp";
  const int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, bytes.data(), bytes.size());
  ::fsync(fd);
  ::close(fd);
  ::rename(temporary.c_str(), (folder + "/" + name).c_str());
  const int directory = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::fsync(directory);
  ::close(directory);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string image = ReadWhole(argv[1]);
  SaveDurably(argv[2], "Firmware_Gerado.s", image);
  SaveDurably(argv[2], "Process_Log_File.txt",
              "OK\r\nData: 15/12/2026   Hora:10:24:10\r\nTarvex_ZUT_KIMU Vers\xE3o: 2   "
              "Firmware KIMU Vers\xE3o: 1.1\r\n");
  std::fputs("OK<br>Data: 15/12/2026   Hora:10:24:10<br>Tarvex_ZUT_KIMU Vers\xE3o: 2<br>", stdout);
  return 0;
}
