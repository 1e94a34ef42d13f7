#include "platform.h"
#include "tool_main.h"

int main(int argc, char** argv) {
  tarvex::platform::InitializeProcess();
  return tarvex::RunTool(tarvex::platform::CommandLineArguments(argc, argv));
}
