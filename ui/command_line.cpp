/*
 * Walks the arguments once, strips the leading '-' or '/' from switches, and turns the first plain
 * argument into the file to open.
 */
#include "ui/command_line.h"

namespace ui {

void CommandLineInfo::Parse(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* p = argv[i];
    bool flag = p[0] == '-' || p[0] == '/';
    ParseParam(flag ? p + 1 : p, flag);
  }
}

void CommandLineInfo::ParseParam(const char* param, bool isFlag) {
  if (isFlag) return;  // no switch changes the run
  if (command == kFileNew && fileName.empty()) {
    command = kFileOpen;
    fileName = param;
  }
}

}  // namespace ui
