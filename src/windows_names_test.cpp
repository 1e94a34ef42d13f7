#include "windows_names.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvex {
namespace {

// Every spelling Windows takes to a device, a pipe or a mailslot, beside names
// that only look like one.
TEST(WindowsNames, DevicesPipesAndMailslotsAreFoundByEverySpelling) {
  struct Case {
    const char* name;
    std::u16string path;
    bool refused;
  } cases[] = {
      // clang-format off
      {"serial_port", u"COM1", true},
      {"auxiliary_device_lower_case", u"aux", true},
      {"printer_port", u"LPT1", true},
      {"null_device", u"NUL", true},
      {"console_with_an_extension", u"con.txt", true},
      {"serial_port_in_a_folder", u"C:\\x\\COM1.s", true},
      {"serial_port_before_a_space_and_an_extension", u"COM9 .s", true},
      {"printer_port_before_spaces", u"C:\\x\\lpt3  ", true},
      {"serial_port_with_a_colon", u"Com2:", true},
      {"serial_port_zero", u"COM0", true},
      {"superscript_one", u"COM\u00B9", true},
      {"superscript_two", u"lpt\u00B2.s", true},
      {"superscript_three", u"C:\\x\\COM\u00B3", true},
      {"console_output", u"CONOUT$", true},
      {"console_input", u"conin$.s", true},
      {"device_namespace", u"\\\\.\\COM1", true},
      {"device_namespace_with_slashes", u"//./COM1", true},
      {"device_namespace_with_a_doubled_separator", u"\\\\\\.\\COM1", true},
      {"object_namespace", u"\\\\?\\GLOBALROOT\\Device\\Null", true},
      {"nt_object_namespace", u"\\??\\GLOBALROOT\\Device\\Null", true},
      {"object_namespace_after_a_tripled_start", u"\\\\\\?\\GLOBALROOT\\Device\\Null", true},
      {"local_pipe", u"\\\\.\\pipe\\x", true},
      {"pipe_on_a_server", u"\\\\localhost\\pipe\\x", true},
      {"pipe_share_alone", u"\\\\localhost\\pipe", true},
      {"pipe_in_capitals", u"\\\\server\\PIPE\\x", true},
      {"pipe_share_with_a_trailing_dot", u"\\\\server\\pipe.\\x", true},
      {"pipe_share_with_a_trailing_space", u"\\\\localhost\\pipe \\x", true},
      {"mailslot_share_with_trailing_spaces", u"\\\\*\\mailslot  \\mm", true},
      {"pipe_after_a_doubled_separator", u"\\\\localhost\\\\pipe\\pp", true},
      {"pipe_after_a_tripled_start", u"\\\\\\localhost\\pipe\\pp", true},
      {"pipe_with_slashes_doubled", u"//localhost//pipe/pp", true},
      {"pipe_through_the_long_path_prefix", u"\\\\?\\pipe\\x", true},
      {"pipe_through_a_long_path_share", u"\\\\?\\UNC\\localhost\\PIPE\\x", true},
      {"pipe_through_a_long_path_share_doubled", u"\\\\?\\UNC\\localhost\\\\pipe\\x", true},
      {"mailslot_on_localhost", u"\\\\localhost\\mailslot\\mm", true},
      {"mailslot_on_every_server_of_the_domain", u"\\\\*\\mailslot\\mm", true},
      {"mailslot_through_a_long_path_share", u"\\\\?\\UNC\\*\\mailslot\\mm", true},
      {"mailslot_on_a_named_server", u"\\\\STATION7\\mailslot\\mm", true},
      {"mailslot_on_a_domain_name", u"\\\\server.example.com\\MailSlot\\mm", true},
      {"mailslot_on_an_ipv4_address", u"\\\\127.0.0.1\\mailslot\\mm", true},
      {"mailslot_on_an_ipv6_literal", u"\\\\--1.ipv6-literal.net\\mailslot\\mm", true},
      {"mailslot_in_the_device_namespace", u"\\\\.\\mailslot\\mm", true},
      {"mailslot_after_a_doubled_separator", u"\\\\*\\\\mailslot\\mm", true},
      {"mailslot_through_the_nt_prefix", u"\\??\\UNC\\localhost\\mailslot\\mm", true},
      {"serial_port_behind_the_long_path_prefix", u"\\\\?\\C:\\x\\COM1", true},
      {"serial_port_on_a_share", u"\\\\server\\share\\COM1.s", true},
      {"serial_port_relative_to_a_drive", u"Z:COM1", true},
      {"null_device_relative_to_a_drive", u"C:NUL", true},
      {"pipe_through_an_explicit_redirector", u"\\\\;LanmanRedirector\\localhost\\pipe\\x", true},
      {"mailslot_through_an_explicit_redirector", u"\\\\;LanmanRedirector\\*\\mailslot\\mm", true},
      {"pipe_through_a_long_path_share_and_a_redirector", u"\\\\?\\UNC\\;LanmanRedirector\\localhost\\pipe\\x", true},
      // A volume by its GUID without the separator after it is the volume itself.
      {"volume_itself", u"\\\\?\\Volume{0b3c1f2a-5d6e-4f70-8a9b-0c1d2e3f4a5b}", true},
      {"serial_port_on_a_volume", u"\\\\?\\Volume{0b3c1f2a-5d6e-4f70-8a9b-0c1d2e3f4a5b}\\x\\COM1", true},
      // clang-format on
      {"serial_port_with_two_digits", u"COM10.s", false},
      {"serial_port_with_a_letter", u"COMA", false},
      {"superscript_four", u"COM\u2074", false},
      {"console_name_as_a_prefix", u"console.s", false},
      {"device_name_in_a_folder_name", u"C:\\NUL.d\\release.s", false},
      {"release_on_a_drive", u"C:\\fw\\kimu-1.1.s", false},
      {"release_through_the_long_path_prefix", u"\\\\?\\C:\\fw\\kimu-1.1.s", false},
      // A file on a volume named by its GUID, as an image path may come from
      // a volume mounted in a folder and not on a drive.
      {"release_on_a_volume_by_its_guid",
       u"\\\\?\\Volume{0b3c1f2a-5d6e-4f70-8a9b-0c1d2e3f4a5b}\\fw\\kimu-1.1.s", false},
      {"share_named_pipes", u"\\\\server\\pipes\\x", false},
      {"share_named_mailslots", u"\\\\server\\mailslots\\x", false},
      {"pipe_as_a_folder_of_a_share", u"\\\\server\\share\\pipe\\x", false},
      {"pipe_as_a_folder_on_a_drive", u"C:\\pipe\\x", false},
      {"release_on_a_share", u"\\\\server\\share\\kimu-1.1.s", false},
      {"release_through_a_long_path_share", u"\\\\?\\UNC\\server\\share\\kimu-1.1.s", false},
      {"release_through_a_long_path_share_in_lower_case", u"\\\\?\\unc\\server\\share\\kimu-1.1.s",
       false},
      {"relative_release", u"kimu-1.1.s", false},
      {"release_relative_to_a_drive", u"C:kimu-1.1.s", false},
      {"stream_named_like_a_device_on_a_one_letter_file", u"C:\\x\\A:CON", false},
      {"server_named_pipe_behind_a_redirector", u"\\\\;LanmanRedirector\\pipe\\x\\kimu-1.1.s",
       false},
      {"release_on_a_share_behind_a_redirector",
       u"\\\\;LanmanRedirector\\server\\share\\kimu-1.1.s", false},
      {"empty", u"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NamesADeviceOrAPipe(c.path), c.refused) << c.name;
  }
}

// The installation's folder comes from the module's name, which must lead to
// the same folder whatever the working directory: Wine started from a share
// names the module UNC\server\share\..., which would be a folder under the
// working directory.
TEST(WindowsNames, AnAbsolutePathIsOnADriveAShareOrBehindTheLongPathPrefix) {
  const struct {
    const char* name;
    std::u16string path;
    bool absolute;
  } cases[] = {
      {"drive", u"C:\\Estacao\\Tarvex_ZUT_KIMU\\", true},
      {"drive_with_slashes", u"c:/Estacao/", true},
      {"share", u"\\\\server\\share\\Tarvex_ZUT_KIMU\\", true},
      {"share_with_slashes", u"//server/share/", true},
      {"long_path_drive", u"\\\\?\\C:\\Estacao\\", true},
      {"long_path_share", u"\\\\?\\UNC\\server\\share\\", true},
      {"volume_by_its_guid", u"\\\\?\\Volume{0b3c1f2a-5d6e-4f70-8a9b-0c1d2e3f4a5b}\\x\\", true},
      {"wine_module_name_on_a_share", u"UNC\\server\\share\\Tarvex_ZUT_KIMU\\", false},
      {"relative", u"Tarvex_ZUT_KIMU\\", false},
      {"relative_to_a_drive", u"C:Tarvex_ZUT_KIMU\\", false},
      {"root_of_the_current_drive", u"\\Estacao\\", false},
      {"server_alone", u"\\\\server", false},
      {"device_namespace", u"\\\\.\\C:\\Estacao\\", false},
      {"tripled_start", u"\\\\\\server\\share\\", false},
      // What ExtractToolDirectory gives for a path without a separator.
      {"address_error", u"Erro no endere\u00E7o!\\", false},
      {"empty", u"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsAbsolutePath(c.path), c.absolute) << c.name;
}

}  // namespace
}  // namespace tarvex
