// Helpers for the tests: files, temporary directories, the shipped release.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "release.h"
#include "sha256.h"
#include "text.h"
#include "tool_version.h"

namespace tarvex::testing {

// The report's texts as the tool writes them: Windows-1252 bytes.
inline const std::string kStaleOutputUndeletable =
    "Imposs\xEDvel executar opera\xE7\xE3o de exclus\xE3o de arquivo na pasta de instala\xE7\xE3o.";
inline const std::string kWrongArgumentCount = "N\xFAmero de par\xE2metros incorreto";
inline const std::string kImageNotAccessible = "Arquivo de firmware n\xE3o acess\xEDvel.";
inline const std::string kImageCorrupt = "Arquivo de firmware est\xE1 corrompido ou foi alterado.";
inline const std::string kInvalidSerial = "N\xFAmero de s\xE9rie inv\xE1lido!";
inline const std::string kInvalidTimer =
    "O de valor de ajuste do timer \xE9 invalido!\rFaixa de valores: 300 < T < 500.";
inline const std::string kOutputNotWritable =
    "Imposs\xEDvel gravar arquivo de firmware, diret\xF3rio n\xE3o acess\xEDvel.";
inline const std::string kVersionLine =
    "Tarvex_ZUT_KIMU Vers\xE3o: " + EncodeAnsi(ToolVersion) +
    "   Firmware KIMU Vers\xE3o: " + EncodeAnsi(FirmwareVersion);
inline const std::string kLogNotWritable =
    "N\xE3o foi poss\xEDvel gravar o arquivo de log Process_Log_File.txt.";
// How the tool ends its lines on standard error, as the OS's own programs do.
#ifdef _WIN32
inline const std::string kLineEnd = "\r\n";
#else
inline const std::string kLineEnd = "\n";
#endif
// On standard error, with kLogNotWritable.
inline const std::string kUsage =
    "Uso: Tarvex_ZUT_KIMU <arquivo de firmware> <n\xFAmero de s\xE9rie> <ajuste do timer>";

// The shipped reference release, as the build names it.
std::filesystem::path ReferenceRelease();

std::string ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, std::string_view bytes);

// The digest in lower-case hex, as sha256sum prints it.
std::string HexDigest(const Sha256Digest& digest);

// How many entries the directory holds.
std::size_t EntryCount(const std::filesystem::path& directory);

// The parts of the text between the separators.
std::vector<std::string> Split(std::string text, const std::string& separator);

// The lines of a text as an S-record reader sees them: broken at CR LF, CR or
// LF, with no line after a break at the very end.
std::vector<std::string> TextLines(std::string_view text);

// The count, address, data and checksum bytes of a valid S-record sum to FF.
bool HasValidChecksum(std::string_view record);

// Makes `link` each kind of symbolic link a stale output can be in turn:
// dangling, in a loop with a second link beside it, to `folder` and to `file`.
// `check` runs while the link is there and is expected to remove it; the
// loop's second link is removed after it.
void ForEachKindOfSymbolicLink(const std::filesystem::path& link, const std::filesystem::path& file,
                               const std::filesystem::path& folder,
                               const std::function<void()>& check);

// A fresh directory, removed with everything in it at the end of the test.
class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace tarvex::testing
