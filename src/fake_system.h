// An operating system in memory for the tests: files by path, faults that each
// test states call by call, a clock that always reads the same, and captured
// console streams. Its installation is the folder's files in the same map.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "system_interface.h"

namespace tarvex::testing {

// One call of the fake that goes wrong: which call, on which name (the final
// name for a rename, the path for a read; empty for every one), and how.
struct Fault {
  enum class Call {
    kReadImage,
    kLock,
    kList,
    kCreate,
    kWrite,
    kFlush,
    kReadBack,
    kClose,  // the handle is closed all the same
    kRename,
    kRemove,
    kOpenEmptied,
    kConsole,
    kAtItsPath,
  };
  enum class How {
    kFails,             // throws PlatformError, "<call>: <reason>"; the console takes nothing
    kOutOfMemory,       // throws std::bad_alloc
    kHeldByAnother,     // the lock: still held by another run when the wait ends
    kInPieces,          // a write takes at most three bytes
    kDropsItsLastByte,  // a write reports every byte, stores one less
    kStoresOtherBytes,  // a write reports the bytes, stores one of them changed
    kStoresAByteMore,   // a write reports the bytes, stores one more after them
    kShortenRefused,    // OpenEmptied: the file keeps its length, every byte a space
    kShortenIgnored,    // OpenEmptied: the file keeps its old bytes
    kNotItself,         // IsAtItsPath: another folder at the path, or none
  };
  // The fake's name for the call, at the start of a failure's text, as the
  // system's own reasons start with the call that failed ("unlink: ...").
  static const char* CallName(Call call);

  Call call;
  Text name = Text();
  How how = How::kFails;
  std::string reason = "access denied";
};

class FakeSystem final : public SystemInterface {
 public:
  std::optional<std::string> ReadSharedFile(const Text& path, std::uint64_t expected_size) override;
  std::unique_ptr<Installation> OpenInstallation(const Text& folder) override;
  // The stations' own separator, whatever OS the tests run on.
  char16_t PathSeparator() override { return u'\\'; }
  Text LocalTimeText() override { return time; }
  Text LocalDateText() override { return date; }
  void WriteStandardOutput(std::string_view bytes) override;
  void WriteErrorLine(std::string_view bytes) override;
  std::uint32_t CurrentProcessId() override { return process_id; }

  // The first fault stated for the call and the name, if any.
  const Fault* FaultFor(Fault::Call call, const Text& name) const;
  // Throws what the fault for the call and the name says to.
  void Fail(Fault::Call call, const Text& name) const;

  std::map<Text, std::string> files;
  std::vector<Fault> faults;
  Text time = u"10:24:10";
  Text date = u"15/12/2026";
  std::uint32_t process_id = 42;
  std::string standard_output;
  std::string offered_to_standard_output;  // taken or not
  std::string standard_error;              // lines ended by "\n"

  // What the runs did: the folder locked, whether it is held now, and whether
  // each console write came while it was.
  Text locked_folder;
  bool locked = false;
  bool console_while_locked = true;
  // A rename or removal not yet made durable by a flush of the folder; whether
  // every console write came after none.
  bool change_unflushed = false;
  bool console_after_changes_flushed = true;
  // Whether any file was created, renamed, emptied or removed at all.
  bool files_touched = false;
  std::vector<Text> created;  // every name a file was created under, or tried
  std::size_t open_files = 0;
};

}  // namespace tarvex::testing
