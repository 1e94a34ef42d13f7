// What the station notes promise a program that calls the tool, run as such a
// program would: callers that share one installation through a lock of their
// own each get their own output, and the report read as an HTML page shows one
// line per report line.
#include <algorithm>
#include <atomic>
#include <latch>
#include <regex>
#include <thread>

#include "caller_lock.h"
#include "end_to_end_fixture.h"

namespace tarvex::testing {
namespace {

using StationRecipe = EndToEnd;

// Several fixtures share one installation, each caller holding its own lock on
// the tool's executable from before its run until it has copied the output, as
// the notes tell a caller that must share one: every copy is then the output of
// the caller's own run. Without that lock, copies held another fixture's serial.
// Each run has a serial of its own, so that a copy of any other run, the same
// caller's earlier one included, is seen.
TEST_F(StationRecipe, CallersSharingAnInstallationThroughTheirOwnLockEachCopyTheirOwnOutput) {
  constexpr int kCallers = 4;
  constexpr int kRunsEach = 25;
  struct Copy {
    std::string serial;
    ProcessResult result;
    fs::path path;
    bool copied = false;
  };
  std::vector<std::vector<Copy>> copies(kCallers, std::vector<Copy>(kRunsEach));
  std::atomic<int> waits = 0;
  std::latch all_ready(kCallers);
  std::vector<std::thread> callers;
  callers.reserve(kCallers);
  for (int caller = 0; caller < kCallers; ++caller) {
    callers.emplace_back([&, caller] {
      CallerLock lock(tool_);
      all_ready.arrive_and_wait();
      for (int run = 0; run < kRunsEach; ++run) {
        Copy& copy = copies[caller][run];
        copy.serial = std::to_string(1001 + 100 * caller + run);
        copy.path = work_directory_ / ("copy-" + copy.serial + ".s");
        if (lock.Take()) ++waits;
        copy.result = Run({Image(), copy.serial, "400"});
        std::error_code failed;
        copy.copied = fs::copy_file(Output(), copy.path, failed);
        lock.Release();
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  // Some caller asked for the lock while another held it: the runs did share.
  EXPECT_GT(waits, 0) << "no caller ever waited for another";
  for (const std::vector<Copy>& caller_copies : copies) {
    for (const Copy& copy : caller_copies) {
      SCOPED_TRACE("serial " + copy.serial);
      EXPECT_EQ(copy.result.exit_code, 0) << copy.result.standard_error;
      ExpectConsoleReport(copy.result, {"OK"});
      EXPECT_TRUE(copy.copied) << "no output to copy";
      if (copy.copied) ExpectPersonalisedImage(ReadBytes(copy.path), copy.serial, "9001");
    }
  }
}

// Standard output as an HTML page shows it (white-space: normal): the text
// between <br> tags, a line each, every run of white space (CR among it) shown
// as one space and none at a line's ends. Where the bytes hold other markup (a
// tag, a comment, a declaration) or a character reference, the page would not
// show them as they are: `markup` then names the first, and the lines stop there.
struct Page {
  std::vector<std::string> lines;
  std::string markup;
};

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

Page ReadAsHtmlPage(const std::string& bytes) {
  Page page;
  std::string line;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    const char next = i + 1 < bytes.size() ? bytes[i + 1] : '\0';
    // HTML's tokenizer opens markup at "<" only before a letter, "/", "!" or
    // "?"; "300 < T" is text.
    if (c == '<' && (IsAsciiLetter(next) || next == '/' || next == '!' || next == '?')) {
      const std::size_t close = bytes.find('>', i);
      const std::string tag = bytes.substr(i, close == std::string::npos ? close : close + 1 - i);
      if (tag != "<br>") {
        page.markup = tag;
        return page;
      }
      if (line.ends_with(' ')) line.pop_back();
      page.lines.push_back(line);
      line.clear();
      i = close;
      continue;
    }
    // "&" before a letter, a digit or "#" may begin a character reference.
    if (c == '&' && (IsAsciiLetter(next) || (next >= '0' && next <= '9') || next == '#')) {
      page.markup = bytes.substr(i, 8);
      return page;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r') {
      if (!line.empty() && !line.ends_with(' ')) line += ' ';
      continue;
    }
    line += c;
  }
  // Text after the last <br> would show as a line of its own.
  if (!line.empty()) page.lines.push_back(line);
  return page;
}

// The first byte that is no printable Windows-1252 character, as "at 12: 0x0A";
// empty where there is none. CR is let through: the timer's error holds one.
std::string FirstByteOutsideWindows1252Text(const std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    // Code points 0x81, 0x8D, 0x8F, 0x90 and 0x9D are given no character.
    const bool unassigned =
        byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D;
    if ((byte < 0x20 && byte != '\r') || byte == 0x7F || unassigned) {
      const char* const hex = "0123456789ABCDEF";
      return "at " + std::to_string(i) + ": 0x" + hex[byte >> 4] + hex[byte & 15];
    }
  }
  return "";
}

// A caller that shows standard output as HTML gets one line per report line:
// the output is one piece of Windows-1252 text, each report line followed by
// <br>, with no other markup, however much markup the arguments or the image's
// path hold. The timer's error keeps its bare CR inside its line: a widget that
// shows text as it is (white-space: pre-wrap, a console) breaks the line there,
// an HTML page does not, and shows the two sentences as one line.
TEST_F(StationRecipe, TheReportAsAPageShowsOneLinePerReportLine) {
#ifdef _WIN32
  // Windows' names cannot hold "<" or ">".
  const fs::path image_with_markup = work_directory_ / "&lt;b&gt;imagem&amp;&#60;.s";
#else
  const fs::path image_with_markup = work_directory_ / "<b onclick=alert(1)>imagem&amp;<script>.s";
#endif
  fs::copy_file(Image(), image_with_markup);
  const struct {
    const char* name;
    std::vector<fs::path> arguments;
    std::vector<std::string> status;  // the report's first lines, as the log holds them
  } rows[] = {
      {"ok_run_of_an_image_named_with_markup", {image_with_markup, "1234", "400"}, {"OK"}},
      {"serial_of_markup", {Image(), "<script>alert(1)</script>", "400"}, {"ERRO", kInvalidSerial}},
      {"missing_image_named_with_markup",
       {work_directory_ / "<img src=x onerror=alert(1)>.s", "&amp;", "&#60;"},
       {"ERRO", kImageNotAccessible}},
      {"timer_error_for_a_timer_of_markup",
       {Image(), "1234", "<b>400</b>&amp;"},
       {"ERRO", kInvalidTimer}},
      {"argument_count_with_markup",
       {Image(), "1234", "400", "<br><script>x</script>"},
       {"ERRO", kWrongArgumentCount}},
  };
  const std::string version_shown = std::regex_replace(kVersionLine, std::regex(" +"), " ");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const ProcessResult result = Run(row.arguments);
    // The bytes: each report line as the log holds it (CR inside the timer's
    // line), each followed by <br>.
    ExpectReport(result, row.status);
    EXPECT_EQ(FirstByteOutsideWindows1252Text(result.standard_output), "")
        << result.standard_output;
    // The page.
    const Page page = ReadAsHtmlPage(result.standard_output);
    EXPECT_EQ(page.markup, "") << result.standard_output;
    ASSERT_EQ(page.lines.size(), row.status.size() + 2) << result.standard_output;
    for (std::size_t i = 0; i < row.status.size(); ++i) {
      // White space, the timer error's CR included, shows as one space.
      std::string shown = row.status[i];
      std::replace(shown.begin(), shown.end(), '\r', ' ');
      EXPECT_EQ(page.lines[i], shown);
    }
    EXPECT_TRUE(std::regex_match(page.lines[row.status.size()], std::regex("Data: .+ Hora:.+")))
        << page.lines[row.status.size()];
    EXPECT_EQ(page.lines.back(), version_shown);
  }
}

}  // namespace
}  // namespace tarvex::testing
