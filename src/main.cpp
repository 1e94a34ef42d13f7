#include "platform.h"
#include "system_interface.h"
#include "tool_main.h"

int main(int argc, char** argv) {
  tarvex::platform::InitializeProcess();
  try {
    tarvex::RealSystem system;
    return tarvex::RunTool(system, tarvex::platform::CommandLineArguments(argc, argv));
  } catch (...) {
    // Only memory running out outside every step gets here: too little is left
    // for the whole report, but the run still ends with one and fails.
    tarvex::platform::WriteStandardOutput("ERRO<br>");
    return 1;
  }
}
