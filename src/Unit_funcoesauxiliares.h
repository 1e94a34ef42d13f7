// The auxiliary routines: the tool's directory, the byte sum and the S-record checksum.
#pragma once

#include <cstdint>
#include <string_view>

#include "memory_stream.h"
#include "text.h"

namespace tarvex {

// Everything before the last separator that is not the path's final character;
// "Erro no endereço!" when there is none.
Text ExtractToolDirectory(std::u16string_view path, char16_t separator);

// The sum of all the stream's bytes as unsigned values.
std::int32_t SumStreamBytes(const TMemoryStream& stream);

// Rewrites the last two characters of an S-record line as the one's complement
// of the low byte of the sum of the byte pairs between the type and the checksum.
void UpdateRecordChecksum(Text& line);

}  // namespace tarvex
