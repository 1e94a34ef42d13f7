#include "fake_system.h"

#include <new>
#include <string>

#include "platform_error.h"

namespace tarvex::testing {

namespace {

using Call = Fault::Call;
using How = Fault::How;

// The folder's files are those in the map under the folder's path, with no
// separator after it.
class FakeInstallation final : public Installation {
 public:
  FakeInstallation(FakeSystem& system, Text folder) : system_(system), folder_(std::move(folder)) {}
  ~FakeInstallation() override { system_.locked = false; }
  FakeInstallation(const FakeInstallation&) = delete;
  FakeInstallation& operator=(const FakeInstallation&) = delete;

  bool FileExists(const Text& name) override { return system_.files.contains(folder_ + name); }

  std::optional<Handle> CreateExclusive(const Text& name) override {
    system_.files_touched = true;
    system_.Fail(Call::kCreate, name);
    system_.created.push_back(name);
    if (system_.files.contains(folder_ + name)) return std::nullopt;
    system_.files[folder_ + name];
    return Open(name);
  }

  // Files in memory have no owner or mode; the handle must still be open.
  void TakeOwnerAndMode(Handle file, const Text&) override { open_.at(file); }

  // At the handle's position, over what is there.
  std::size_t Write(Handle file, std::string_view bytes) override {
    const Text& name = open_.at(file);
    system_.Fail(Call::kWrite, name);
    const Fault* fault = system_.FaultFor(Call::kWrite, name);
    const How how = fault != nullptr ? fault->how : How::kFails;
    if (fault != nullptr && how == How::kInPieces) bytes = bytes.substr(0, 3);
    std::string& stored = system_.files.at(folder_ + name);
    std::size_t& at = position_.at(file);
    stored.replace(at, bytes.size(), bytes);
    at += bytes.size();
    if (fault == nullptr) return bytes.size();
    if (how == How::kDropsItsLastByte) stored.erase(--at, 1);
    if (how == How::kStoresOtherBytes) stored[at - 1] ^= 1;
    if (how == How::kStoresAByteMore) stored.insert(at++, 1, '\0');
    return bytes.size();
  }

  void Flush(Handle file) override { system_.Fail(Call::kFlush, open_.at(file)); }

  std::size_t ReadAt(Handle file, char* bytes, std::size_t size, std::uint64_t offset) override {
    system_.Fail(Call::kReadBack, open_.at(file));
    const std::string& stored = system_.files.at(folder_ + open_.at(file));
    if (offset >= stored.size()) return 0;
    return stored.copy(bytes, size, offset);
  }

  void Close(Handle file) override {
    const Text name = open_.at(file);
    open_.erase(file);
    position_.erase(file);
    --system_.open_files;
    system_.Fail(Call::kClose, name);
  }

  void Rename(const Text& from, const Text& to) override {
    system_.files_touched = true;
    system_.Fail(Call::kRename, to);
    system_.files[folder_ + to] = system_.files.at(folder_ + from);
    system_.files.erase(folder_ + from);
    system_.change_unflushed = true;
  }

  void Remove(const Text& name) override {
    system_.files_touched = true;
    system_.Fail(Call::kRemove, name);
    if (system_.files.erase(folder_ + name) > 0) system_.change_unflushed = true;
  }

  Handle OpenEmptied(const Text& name) override {
    system_.files_touched = true;
    system_.Fail(Call::kOpenEmptied, name);
    if (!system_.files.contains(folder_ + name)) throw PlatformError("open emptied: no such file");
    std::string& stored = system_.files[folder_ + name];
    const Fault* fault = system_.FaultFor(Call::kOpenEmptied, name);
    const How how = fault != nullptr ? fault->how : How::kFails;
    if (how == How::kShortenRefused) stored.assign(stored.size(), ' ');
    if (how != How::kShortenRefused && how != How::kShortenIgnored) stored.clear();
    return Open(name);
  }

  std::vector<Text> ListNames() override {
    system_.Fail(Call::kList, Text());
    std::vector<Text> names;
    for (const auto& [path, bytes] : system_.files) {
      if (path.starts_with(folder_) && path.find(u'\\', folder_.size()) == Text::npos) {
        names.push_back(path.substr(folder_.size()));
      }
    }
    return names;
  }

  bool IsAtItsPath() override {
    system_.Fail(Call::kAtItsPath, Text());
    const Fault* fault = system_.FaultFor(Call::kAtItsPath, Text());
    return fault == nullptr || fault->how != How::kNotItself;
  }

  void FlushFolder() override { system_.change_unflushed = false; }

 private:
  Handle Open(const Text& name) {
    open_[next_handle_] = name;
    position_[next_handle_] = 0;
    ++system_.open_files;
    return next_handle_++;
  }

  FakeSystem& system_;
  Text folder_;
  std::map<Handle, Text> open_;
  std::map<Handle, std::size_t> position_;  // where each handle's next write goes
  Handle next_handle_ = 3;
};

}  // namespace

const char* Fault::CallName(Call call) {
  switch (call) {
    case Call::kReadImage:
      return "read";
    case Call::kLock:
      return "lock";
    case Call::kList:
      return "list";
    case Call::kCreate:
      return "create";
    case Call::kWrite:
      return "write";
    case Call::kFlush:
      return "flush";
    case Call::kReadBack:
      return "read back";
    case Call::kClose:
      return "close";
    case Call::kRename:
      return "rename";
    case Call::kRemove:
      return "remove";
    case Call::kOpenEmptied:
      return "open emptied";
    case Call::kConsole:
      return "console";
    case Call::kAtItsPath:
      return "at its path";
  }
  return "call";
}

const Fault* FakeSystem::FaultFor(Fault::Call call, const Text& name) const {
  for (const Fault& fault : faults) {
    if (fault.call == call && (fault.name.empty() || fault.name == name)) return &fault;
  }
  return nullptr;
}

void FakeSystem::Fail(Fault::Call call, const Text& name) const {
  const Fault* fault = FaultFor(call, name);
  if (fault == nullptr) return;
  if (fault->how == How::kFails) {
    throw PlatformError(std::string(Fault::CallName(call)) + ": " + fault->reason);
  }
  if (fault->how == How::kOutOfMemory) throw std::bad_alloc();
}

std::optional<std::string> FakeSystem::ReadSharedFile(const Text& path,
                                                      std::uint64_t expected_size) {
  Fail(Call::kReadImage, path);
  const auto file = files.find(path);
  if (file == files.end()) throw PlatformError("read: no such file");
  if (file->second.size() != expected_size) return std::nullopt;
  return file->second;
}

std::unique_ptr<Installation> FakeSystem::OpenInstallation(const Text& folder) {
  locked_folder = folder;
  Fail(Call::kLock, folder);
  const Fault* fault = FaultFor(Call::kLock, folder);
  if (fault != nullptr && fault->how == How::kHeldByAnother) return nullptr;
  locked = true;
  return std::make_unique<FakeInstallation>(*this, folder);
}

void FakeSystem::WriteStandardOutput(std::string_view bytes) {
  console_while_locked = console_while_locked && locked;
  console_after_changes_flushed = console_after_changes_flushed && !change_unflushed;
  offered_to_standard_output += bytes;
  Fail(Call::kConsole, Text());
  standard_output += bytes;
}

void FakeSystem::WriteErrorLine(std::string_view bytes) {
  standard_error += bytes;
  standard_error += '\n';
}

}  // namespace tarvex::testing
