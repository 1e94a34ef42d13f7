#include "platform.h"
#include "tool_main.h"

int main(int argc, char** argv) {
  tarvex::platform::InitializeProcess();
  tarvex::platform::RealSystem system;
  try {
    return tarvex::RunTool(system, tarvex::platform::CommandLineArguments(argc, argv));
  } catch (...) {
    // Only memory running out outside every step gets here: too little is left
    // for the whole report, but the run still ends with one and fails.
    try {
      system.WriteStandardOutput("ERRO<br>");
    } catch (const tarvex::PlatformError&) {
    }
    return 1;
  }
}
