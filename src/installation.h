// The run's file policy, written once over Installation (system_interface.h):
// the save, the in-place rewrite and the cleanup of killed runs' leftovers.
//
// The save's calling sequence, on the folder the run opened and locked:
//   1. CreateExclusive   a temporary name beside the final one ("~", this
//                        process's number, the attempt, ".tmp"), taken by
//                        nobody else; a name taken is tried with the next attempt
//   2. TakeOwnerAndMode  the owner and mode of the file the final name holds,
//                        on the new file's handle, before anything is written
//   3. Write             all the bytes, in as many writes as it takes
//   4. Flush             the file's bytes on the disk
//   5. ReadAt            read back and compared, nothing after them
//   6. Close, Rename     the final name given to the temporary file
//   7. FlushFolder       the rename made durable (best effort)
// A failure at any step closes and removes the temporary file and passes the
// first failure on: the final name holds its old content or all of the new,
// never a part. A run killed before step 6 leaves its temporary file, which
// RemoveLeftoverTemporaryFiles takes away in the next run, before it saves.
// The owner and mode go on the handle, never by name: in a folder others may
// write, the temporary name could by then lead to another of this user's files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "system_interface.h"
#include "text.h"

namespace tarvex {

// Writes all the bytes, in as many writes as it takes.
void WriteAll(Installation& folder, Installation::Handle file, std::string_view bytes);

// Reads exactly size bytes from the offset; false when the file ends first.
bool ReadExactlyAt(Installation& folder, Installation::Handle file, char* bytes, std::size_t size,
                   std::uint64_t offset);

// The save above. The temporary name is shorter than any final name the tool
// saves; it holds the process's number. Throws PlatformError.
void SaveFile(Installation& folder, std::uint32_t process_id, const Text& name,
              std::string_view bytes);

// Writes the bytes into the existing file itself, in place, flushes it and reads
// it back: for a file that can be neither replaced nor removed but can be
// written. A file that could not be shortened holds spaces after the bytes, and
// nothing else. Not atomic: a failure part-way leaves a part. Throws PlatformError.
void RewriteInPlace(Installation& folder, const Text& name, std::string_view bytes);

// Removes the temporary files that runs killed during a save left in the
// folder. Called while the run holds the installation's lock, before it saves
// anything: no other run can be saving there, so every name spelt as the save
// spells its temporary names is a leftover. Failures are ignored: a leftover
// that stays is tried again by the next run.
void RemoveLeftoverTemporaryFiles(Installation& folder);

}  // namespace tarvex
