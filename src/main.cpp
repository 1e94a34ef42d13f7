#include "platform.h"
#include "system_interface.h"
#include "tool_main.h"

int main(int argc, char** argv) {
  tarvex::platform::InitializeProcess();
  tarvex::RealSystem system;
  return tarvex::RunTool(system, tarvex::platform::CommandLineArguments(argc, argv));
}
