// The program's command line: a file name to open, or nothing (a new document).
//
//   ui::CommandLineInfo cmd;
//   cmd.Parse(__argc, __argv);
//   if (cmd.command == ui::CommandLineInfo::kFileOpen) Open(cmd.fileName);
//
// Arguments starting with '-' or '/' are the framework's switches (/dde, /Embedding, ...): they
// are accepted and change nothing. The first other argument is the file; later ones are ignored.
#pragma once
#include <string>

namespace ui {

struct CommandLineInfo {
  enum Command { kFileNew, kFileOpen };
  Command command = kFileNew;
  std::string fileName;

  // argv[0] is the program and is skipped.
  void Parse(int argc, char** argv);
  // One argument; a switch without its '-' or '/'.
  void ParseParam(const char* param, bool isFlag);
};

}  // namespace ui
