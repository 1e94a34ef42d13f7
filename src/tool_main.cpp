#include "tool_main.h"

#include <algorithm>
#include <cassert>

#include "Unit_funcoesauxiliares.h"
#include "convert.h"
#include "platform.h"

namespace tarvex {

namespace {

const Text kStaleOutputUndeletable =
    u"Impossível executar operação de exclusão de arquivo na pasta de instalação.";
const Text kWrongArgumentCount = u"Número de parâmetros incorreto";
const Text kImageNotAccessible = u"Arquivo de firmware não acessível.";
const Text kImageCorrupt = u"Arquivo de firmware está corrompido ou foi alterado.";
const Text kInvalidSerial = u"Número de série inválido!";
const Text kInvalidTimer =
    u"O de valor de ajuste do timer é invalido!\rFaixa de valores: 300 < T < 500.";
const Text kOutputNotWritable = u"Impossível gravar arquivo de firmware, diretório não acessível.";
const Text kUsage =
    u"Uso: Tarvex_ZUT_KIMU <arquivo de firmware> <número de série> <ajuste do timer>\n";
const Text kLogNotWritable = u"Não foi possível gravar o arquivo de log Process_Log_File.txt.\n";

constexpr std::size_t kArgumentCount = 3;
constexpr std::int32_t kTimerMinimum = 300;
constexpr std::int32_t kTimerMaximum = 500;

struct RunState {
  Text log_path;
  Text output_path;
  Text firmware_path;
  Text serial_text;
  Text timer_text;
  Text timer_hex_text;
  FailureState failure;
  TStringList report_lines;
  TStringList firmware_lines;
  TMemoryStream firmware_bytes;
};

void RemoveStaleOutput(RunState& run, SystemInterface& system) {
  try {
    if (system.FileExists(run.output_path)) system.RemoveFile(run.output_path);
  } catch (const PlatformError&) {
    run.failure.Set(kStaleOutputUndeletable);
  }
}

void TakeArguments(RunState& run, SystemInterface& system, const std::vector<Text>& arguments) {
  if (arguments.size() != kArgumentCount + 1) {
    run.failure.Set(kWrongArgumentCount);
    system.WriteStandardError(EncodeAnsi(kUsage));
    return;
  }
  run.firmware_path = arguments[1];
  run.serial_text = arguments[2];
  run.timer_text = arguments[3];
}

// Opens and reads the image once, so that its lines and its bytes are the same
// file. A file of another size is left unread, however large it is: false.
bool LoadFirmwareImage(RunState& run, SystemInterface& system) {
  std::optional<std::string> bytes = system.ReadSharedFile(run.firmware_path, ExpectedImageLength);
  if (!bytes) return false;
  run.firmware_lines.LoadFromBytes(*bytes);
  run.firmware_bytes.LoadFromBytes(std::move(*bytes));
  return true;
}

void CheckFirmwareImage(RunState& run, SystemInterface& system) {
  try {
    if (!LoadFirmwareImage(run, system) || !IsExpectedRelease(run.firmware_bytes)) {
      run.failure.Set(kImageCorrupt);
    }
  } catch (const PlatformError&) {
    run.failure.Set(kImageNotAccessible);
  }
  // The bytes served the check only; the save needs their memory more.
  run.firmware_bytes.Clear();
}

void CheckSerialNumber(RunState& run) {
  if (!IsValidSerial(run.serial_text)) run.failure.Set(kInvalidSerial);
}

void CheckTimerValue(RunState& run) {
  std::optional<Text> timer_hex = TimerHexText(run.timer_text);
  if (timer_hex) {
    run.timer_hex_text = std::move(*timer_hex);
  } else {
    run.failure.Set(kInvalidTimer);
  }
}

void PatchAndSaveFirmware(RunState& run, SystemInterface& system) {
  PatchParameterRecord(run.firmware_lines, run.serial_text, run.timer_hex_text);
  try {
    system.SaveFile(run.output_path, run.firmware_lines.SaveToBytes());
  } catch (const PlatformError&) {
    run.failure.Set(kOutputNotWritable);
  }
}

// The log is saved before the console line is printed. Returns false when the
// log could not be saved; the console line is printed all the same.
bool WriteRunReport(RunState& run, SystemInterface& system) {
  const Text time = system.LocalTimeText();
  const Text date = system.LocalDateText();
  run.report_lines = BuildReport(run.failure, time, date);
  bool log_saved = true;
  try {
    system.SaveFile(run.log_path, run.report_lines.SaveToBytes());
  } catch (const PlatformError&) {
    log_saved = false;
  }
  system.WriteStandardOutput(ConsoleLine(run.report_lines));
  if (!log_saved) system.WriteStandardError(EncodeAnsi(kLogNotWritable));
  return log_saved;
}

}  // namespace

bool IsExpectedRelease(const TMemoryStream& image) {
  return SumStreamBytes(image) == ExpectedImageSum && image.Size() == ExpectedImageLength &&
         platform::Sha256(image.Bytes()) == ExpectedImageSha256;
}

bool IsValidSerial(const Text& serial) {
  const bool four_digits =
      serial.size() == 4 &&
      std::all_of(serial.begin(), serial.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; });
  return four_digits && StrToInt(serial).value_or(0) > 1000;
}

std::optional<Text> TimerHexText(const Text& timer) {
  const std::optional<std::int32_t> value = StrToInt(timer);
  if (!value || *value < kTimerMinimum || *value > kTimerMaximum) return std::nullopt;
  return IntToHex(static_cast<std::uint32_t>(*value), 4);
}

void PatchParameterRecord(TStringList& lines, const Text& serial, const Text& timer_hex,
                          const ParameterRecordLayout& layout) {
  assert(serial.size() == layout.serial_digit_positions.size() && timer_hex.size() == 4);
  assert(lines.Count() > layout.index);
  Text record(lines[layout.index]);
  for (std::size_t i = 0; i < layout.serial_digit_positions.size(); ++i) {
    assert(layout.serial_digit_positions[i] + 2 <= record.size());
    record[layout.serial_digit_positions[i] - 1] = serial[i];
  }
  UpdateRecordChecksum(record);
  lines.Put(layout.index, record);

  record = lines[layout.index];
  assert(std::max(layout.timer_low_byte_position, layout.timer_high_byte_position) + 3 <=
         record.size());
  record.replace(layout.timer_low_byte_position - 1, 2, timer_hex.substr(2, 2));
  record.replace(layout.timer_high_byte_position - 1, 2, timer_hex.substr(0, 2));
  UpdateRecordChecksum(record);
  lines.Put(layout.index, record);
}

TStringList BuildReport(const FailureState& failure, const Text& time, const Text& date) {
  TStringList report;
  if (failure.failed) {
    report.Add(u"ERRO");
    report.Add(failure.error);
  } else {
    report.Add(u"OK");
  }
  report.Add(u"Data: " + date + u"   Hora:" + time);
  report.Add(u"Tarvex_ZUT_KIMU Versão: " + ToolVersion + u"   Firmware KIMU Versão: " +
             FirmwareVersion);
  return report;
}

std::string ConsoleLine(const TStringList& report) {
  Text line;
  for (std::size_t i = 0; i < report.Count(); ++i) {
    line += report[i];
    line += u"<br>";
  }
  return EncodeAnsi(line);
}

int RunTool(SystemInterface& system, const std::vector<Text>& arguments) {
  RunState run;
  const Text tool_directory = ExtractToolDirectory(arguments.at(0), platform::PathSeparator());
  run.log_path = tool_directory + platform::PathSeparator() + u"Process_Log_File.txt";
  run.output_path = tool_directory + platform::PathSeparator() + u"Firmware_Gerado.s";

  RemoveStaleOutput(run, system);
  TakeArguments(run, system, arguments);
  if (!run.failure.failed) CheckFirmwareImage(run, system);
  if (!run.failure.failed) CheckSerialNumber(run);
  if (!run.failure.failed) CheckTimerValue(run);
  if (!run.failure.failed) PatchAndSaveFirmware(run, system);
  const bool log_saved = WriteRunReport(run, system);
  return run.failure.failed || !log_saved ? 1 : 0;
}

}  // namespace tarvex
