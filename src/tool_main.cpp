#include "tool_main.h"

#include <algorithm>
#include <cassert>
#include <new>

#include "Unit_funcoesauxiliares.h"
#include "convert.h"
#include "image_check.h"
#include "installation.h"
#include "platform_error.h"
#include "sha256.h"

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
    u"Uso: Tarvex_ZUT_KIMU <arquivo de firmware> <número de série> <ajuste do timer>";
const Text kLogNotWritable = u"Não foi possível gravar o arquivo de log Process_Log_File.txt.";

// The build derived the layout from the release and checked it there; this
// restates the one fact the patch relies on.
static_assert(LastPositionWritten(ReleaseParameterRecord) + 2 <= ParameterRecordLength,
              "every position lies in the parameter record, before its checksum");

// The check the firmware keeps over its own image, where the release names one.
constexpr ImageCheckLayout kReleaseImageCheck{
    .algorithm = {.is_sum = ImageCheckIsSum,
                  .sum_negated = ImageCheckSumNegated,
                  .width = ImageCheckWidth,
                  .polynomial = ImageCheckPolynomial,
                  .init = ImageCheckInit,
                  .reflected = ImageCheckReflected,
                  .xor_out = ImageCheckXorOut},
    .from = ImageCheckFrom,
    .to = ImageCheckTo,
    .at = ImageCheckAt,
    .big_endian = ImageCheckBigEndian,
    .fill = ImageCheckFill,
};
// The build proved the check against the release; this restates what the
// refresh relies on: a value outside the range it covers.
static_assert(!ImageCheckRefreshed ||
                  ((ImageCheckWidth == 8 || ImageCheckWidth == 16 || ImageCheckWidth == 32) &&
                   ImageCheckFrom < ImageCheckTo &&
                   (std::uint64_t{ImageCheckAt} + ImageCheckWidth / 8 <= ImageCheckFrom ||
                    ImageCheckAt >= ImageCheckTo)),
              "the check's value has a width the tool computes and lies outside its range");

constexpr std::size_t kArgumentCount = 3;
constexpr std::int32_t kTimerMinimum = 300;
constexpr std::int32_t kTimerMaximum = 500;

const Text kOutputName = u"Firmware_Gerado.s";
const Text kLogName = u"Process_Log_File.txt";

struct RunState {
  // The tool's directory with its separator: "/" itself for a tool in the root.
  Text folder;
  Text firmware_path;
  Text serial_text;
  Text timer_text;
  Text timer_hex_text;
  FailureState failure;
  TStringList report_lines;
  TStringList firmware_lines;
};

// The operator's one line on standard error for a step the operating system
// failed: the path, then what failed and the system's own reason.
void ReportReason(SystemInterface& system, const Text& path, const PlatformError& error) {
  system.WriteErrorLine(EncodeAnsi(path) + ": " + error.what());
}

// The failures a step turns into its own error text: the operating system's,
// about the path, and memory running out.
template <typename Step>
void RunStep(RunState& run, SystemInterface& system, const Text& path, const Text& error_text,
             Step step) {
  if (run.failure.failed) return;
  try {
    step();
  } catch (const PlatformError& error) {
    ReportReason(system, path, error);
    run.failure.Set(error_text);
  } catch (const std::bad_alloc&) {
    run.failure.Set(error_text);
  }
}

// Runs whatever the arguments; leftovers of killed runs go with the stale output.
void RemoveStaleOutput(RunState& run, SystemInterface& system, Installation& folder) {
  RemoveLeftoverTemporaryFiles(folder);
  try {
    if (folder.FileExists(kOutputName)) folder.Remove(kOutputName);
  } catch (const PlatformError& error) {
    ReportReason(system, run.folder + kOutputName, error);
    run.failure.Set(kStaleOutputUndeletable);
  }
}

void TakeArguments(RunState& run, SystemInterface& system, const std::vector<Text>& arguments) {
  if (arguments.size() != kArgumentCount + 1) {
    run.failure.Set(kWrongArgumentCount);
    system.WriteErrorLine(EncodeAnsi(kUsage));
    return;
  }
  run.firmware_path = arguments[1];
  run.serial_text = arguments[2];
  run.timer_text = arguments[3];
}

// Opens and reads the image once, so that its lines and its bytes are the same
// file. A file of another size is left unread, however large it is. The bytes
// serve the check only and are gone before the save, which needs their memory more.
void CheckFirmwareImage(RunState& run, SystemInterface& system) {
  std::optional<std::string> bytes = system.ReadSharedFile(run.firmware_path, ExpectedImageLength);
  if (!bytes) {
    run.failure.Set(kImageCorrupt);
    return;
  }
  run.firmware_lines.LoadFromBytes(*bytes);
  TMemoryStream image;
  image.LoadFromBytes(std::move(*bytes));
  if (!IsExpectedRelease(image)) run.failure.Set(kImageCorrupt);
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

// A record that cannot hold the values is not written at all: the same failure
// as a save that did not happen. A firmware that checks its own image at boot
// would halt on the patched one: the check is computed again and written back,
// and an image where that cannot be done is not written either.
void PatchAndSaveFirmware(RunState& run, SystemInterface& system, Installation& folder) {
  if (!PatchParameterRecord(run.firmware_lines, run.serial_text, run.timer_hex_text)) {
    run.failure.Set(kOutputNotWritable);
    return;
  }
  if constexpr (ImageCheckRefreshed) {
    if (!RefreshImageCheck(run.firmware_lines, kReleaseImageCheck)) {
      run.failure.Set(kOutputNotWritable);
      return;
    }
  }
  SaveFile(folder, system.CurrentProcessId(), kOutputName, run.firmware_lines.SaveToBytes());
}

// Whether the console took the report; where it did not, standard error says why.
bool PrintReport(SystemInterface& system, const TStringList& report) {
  try {
    system.WriteStandardOutput(ConsoleLine(report));
    return true;
  } catch (const PlatformError& error) {
    system.WriteErrorLine(std::string("standard output: ") + error.what());
    return false;
  }
}

// Whether the file is gone; where it is not, the console's ERRO still tells the
// caller not to use it, and standard error why.
bool RemoveIfPossible(RunState& run, SystemInterface& system, Installation& folder,
                      const Text& name) {
  try {
    folder.Remove(name);
    return true;
  } catch (const PlatformError& error) {
    ReportReason(system, run.folder + name, error);
    return false;
  }
}

// The caller takes the output from beside the executable it ran: once the
// folder's path leads elsewhere (the folder moved away, another put in its
// place), this run's output is out of the caller's reach, and the run fails as
// a save that could not reach its folder, its output removed.
void CheckOutputWithinReach(RunState& run, SystemInterface& system, Installation& folder) {
  if (run.failure.failed) return;
  RunStep(run, system, run.folder, kOutputNotWritable, [&] {
    if (!folder.IsAtItsPath()) {
      throw PlatformError("the installation was moved or replaced during the run");
    }
  });
  if (run.failure.failed) RemoveIfPossible(run, system, folder, kOutputName);
}

// An earlier log that can be neither replaced nor removed, but can be written,
// gets this run's report in place: an earlier OK never stands beside a failed run.
void RemoveOrRewriteLog(RunState& run, SystemInterface& system, Installation& folder) {
  if (RemoveIfPossible(run, system, folder, kLogName)) return;
  try {
    RewriteInPlace(folder, kLogName, run.report_lines.SaveToBytes());
  } catch (const PlatformError& error) {
    // The console's ERRO and the exit code still tell.
    ReportReason(system, run.folder + kLogName, error);
  }
}

// The log is saved before the console line is printed. A log that cannot be
// saved cannot tell this run's result: this run's output goes, and an earlier
// run's log, which could be taken for this run's, goes too or is rewritten; a
// run that had succeeded then reports the log as its failure. A console that
// takes nothing takes the output and the log with it in the same way. Removals
// are flushed before the console line: a power cut after it must not bring back
// an output or an OK log the exit code disowned. Returns the exit code: 0 only
// when the log and the console both took an OK report.
int WriteRunReport(RunState& run, SystemInterface& system, Installation& folder) {
  const Text time = system.LocalTimeText();
  const Text date = system.LocalDateText();
  run.report_lines = BuildReport(run.failure, time, date);
  bool log_saved = true;
  try {
    SaveFile(folder, system.CurrentProcessId(), kLogName, run.report_lines.SaveToBytes());
  } catch (const PlatformError& error) {
    ReportReason(system, run.folder + kLogName, error);
    log_saved = false;
  }
  if (!log_saved) {
    if (!run.failure.failed) {
      RemoveIfPossible(run, system, folder, kOutputName);
      run.failure.Set(kLogNotWritable);
      run.report_lines = BuildReport(run.failure, time, date);
    }
    RemoveOrRewriteLog(run, system, folder);
    folder.FlushFolder();
  }
  const bool printed = PrintReport(system, run.report_lines);
  if (!log_saved) system.WriteErrorLine(EncodeAnsi(kLogNotWritable));
  if (!printed && !run.failure.failed) {
    // The caller never saw the OK: nothing of this run may say it.
    RemoveIfPossible(run, system, folder, kOutputName);
    RemoveIfPossible(run, system, folder, kLogName);
    folder.FlushFolder();
  }
  return run.failure.failed || !printed ? 1 : 0;
}

// A run that cannot hold the installation touches nothing in it, not even the
// log, which belongs to the run that holds it; the console alone tells.
int ReportInstallationBusy(SystemInterface& system) {
  FailureState failure;
  failure.Set(kStaleOutputUndeletable);
  // The time is read first, as for every report.
  const Text time = system.LocalTimeText();
  const TStringList report = BuildReport(failure, time, system.LocalDateText());
  PrintReport(system, report);
  return 1;
}

// Runs of one installation share its output and log names: one at a time,
// each holding the folder it opened until its console line is written.
// Nothing when it cannot be held, with the reason on standard error.
std::unique_ptr<Installation> OpenOwnInstallation(const RunState& run, SystemInterface& system) {
  try {
    std::unique_ptr<Installation> folder = system.OpenInstallation(run.folder);
    if (!folder) {
      system.WriteErrorLine(EncodeAnsi(run.folder) +
                            ": another run held the installation for the whole wait");
    }
    return folder;
  } catch (const PlatformError& error) {
    ReportReason(system, run.folder, error);
    return nullptr;
  }
}

}  // namespace

bool IsExpectedRelease(const TMemoryStream& image) {
  return SumStreamBytes(image) == ExpectedImageSum && image.Size() == ExpectedImageLength &&
         ComputeSha256(image.Bytes()) == ExpectedImageSha256;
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

bool PatchParameterRecord(TStringList& lines, const Text& serial, const Text& timer_hex,
                          const ParameterRecordLayout& layout) {
  assert(serial.size() == layout.serial_digit_positions.size() && timer_hex.size() == 4);
  if (lines.Count() <= layout.index) return false;
  // Every position lies before the checksum field's two characters.
  if (lines[layout.index].size() < LastPositionWritten(layout) + 2) return false;

  Text record(lines[layout.index]);
  for (std::size_t i = 0; i < layout.serial_digit_positions.size(); ++i) {
    record[layout.serial_digit_positions[i] - 1] = serial[i];
  }
  UpdateRecordChecksum(record);
  lines.Put(layout.index, record);

  record = lines[layout.index];
  record.replace(layout.timer_low_byte_position - 1, 2, timer_hex.substr(2, 2));
  record.replace(layout.timer_high_byte_position - 1, 2, timer_hex.substr(0, 2));
  UpdateRecordChecksum(record);
  lines.Put(layout.index, record);
  return true;
}

namespace {

// The date and time come in the user's own format, literal text included: a
// character that would read as markup in the caller's page (< > &) or break the
// report's line (a control character) becomes "?", as one outside the code page does.
Text PlainText(Text text) {
  std::replace_if(
      text.begin(), text.end(),
      [](char16_t c) { return c < u' ' || c == u'\x7F' || c == u'<' || c == u'>' || c == u'&'; },
      u'?');
  return text;
}

}  // namespace

TStringList BuildReport(const FailureState& failure, const Text& time, const Text& date) {
  TStringList report;
  if (failure.failed) {
    report.Add(u"ERRO");
    report.Add(failure.error);
  } else {
    report.Add(u"OK");
  }
  report.Add(u"Data: " + PlainText(date) + u"   Hora:" + PlainText(time));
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
  const char16_t separator = system.PathSeparator();
  run.folder = ExtractToolDirectory(arguments.at(0), separator) + separator;

  std::unique_ptr<Installation> folder = OpenOwnInstallation(run, system);
  if (!folder) return ReportInstallationBusy(system);
  RemoveStaleOutput(run, system, *folder);
  TakeArguments(run, system, arguments);
  RunStep(run, system, run.firmware_path, kImageNotAccessible,
          [&] { CheckFirmwareImage(run, system); });
  // The values' checks touch no file: only memory can fail them.
  RunStep(run, system, Text(), kInvalidSerial, [&] { CheckSerialNumber(run); });
  RunStep(run, system, Text(), kInvalidTimer, [&] { CheckTimerValue(run); });
  RunStep(run, system, run.folder + kOutputName, kOutputNotWritable,
          [&] { PatchAndSaveFirmware(run, system, *folder); });
  CheckOutputWithinReach(run, system, *folder);
  return WriteRunReport(run, system, *folder);
}

}  // namespace tarvex
