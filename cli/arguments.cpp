#include "cli/cli.h"

#include "container/file_time.h"

#include "pack/platform/platform.h"
#include "pack/version_block.h"
#include "pack/platform/program.h"
#include "cli/cli_texts.h"

namespace qrv {
namespace cli {
namespace {

struct CommandName {
  const char* name;
  Command command;
};
constexpr CommandName kCommands[] = {
    {"build", Command::kBuild},     {"list", Command::kList},         {"verify", Command::kVerify},
    {"extract", Command::kExtract}, {"help", Command::kHelp},         {"--help", Command::kHelp},
    {"-h", Command::kHelp},         {"--version", Command::kVersion}, {"-V", Command::kVersion},
};

bool ParseCodePage(const std::string& text, uint32_t* codePage) {
  if (text.empty() || text.size() > 5) return false;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + uint32_t(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  *codePage = value;
  return true;
}

// The value slots of one command's options. An option with a list takes any number of values,
// each appended to it. A compressed build holds the values of the `utf8` ones as UTF-8.
struct OptionSlot {
  const char* name;
  std::string* value;
  bool* given;
  std::vector<std::string>* list = nullptr;
  bool utf8 = false;
};

// The arguments as the program has them (`lost`: see ParseArguments) and, where given, the same
// arguments as UTF-8.
struct CommandLine {
  const std::vector<std::string>& args;
  const std::vector<bool>& lost;
  const std::vector<std::string>* utf8;
};

// The options of one command that take no value.
struct FlagSlot {
  const char* name;
  const char* shortName;  // null: none
  bool* value;
};

// The path given as "-", if any, by what it is: this program reads and writes only files it
// can name, never standard input or output.
const char* DashPath(const Options& o) {
  const struct {
    bool given;
    const std::string& path;
    const char* option;  // the option's name; null for an argument named by what it is
    Text what;
  } paths[] = {{o.hasFolder, o.folder, "--folder", {}},
               {o.hasOut, o.out, "--out", {}},
               {o.hasStub, o.stub, "--stub", {}},
               {o.hasIcon, o.icon, "--icon", {}},
               {o.hasSettingsFile, o.settingsFile, nullptr, Text::kWhatSettingsFile},
               {true, o.archive, nullptr, Text::kWhatArchiveFile},
               {true, o.directory, nullptr, Text::kWhatTargetFolder}};
  for (const auto& p : paths) {
    if (p.given && p.path == "-") return p.option ? p.option : TextOf(p.what);
  }
  return nullptr;
}

// Every --version-info value is KEY=VALUE with a key of the version block, each key once.
bool CheckVersionKeys(const std::vector<std::string>& items, std::string* error) {
  std::vector<bool> seen(size_t(VersionKey::kCount), false);
  for (const std::string& item : items) {
    const size_t equals = item.find('=');
    if (equals == std::string::npos || equals == 0) {
      *error = FormatText(Text::kBadVersionInfo, item.c_str());
      return false;
    }
    const std::string name = item.substr(0, equals);
    VersionKey key;
    if (!FindVersionKey(name, &key)) {
      *error = FormatText(Text::kUnknownVersionKey, name.c_str());
      return false;
    }
    if (seen[size_t(key)]) {
      *error = FormatText(Text::kRepeatedVersionKey, name.c_str());
      return false;
    }
    seen[size_t(key)] = true;
  }
  return true;
}

// The options one command takes: a table of those with a value and one of the flags, the
// values landing in the Options being parsed (and the two texts checked after the loop).
class OptionTable {
 public:
  explicit OptionTable(Options* o) {
    slots_.push_back({"--codepage", &codePage, &hasCodePage});
    if (o->command == Command::kBuild) {
      slots_.push_back({"--name", &o->name, &o->hasName, nullptr, true});
      slots_.push_back({"--folder", &o->folder, &o->hasFolder, nullptr, true});
      slots_.push_back({"--out", &o->out, &o->hasOut, nullptr, true});
      slots_.push_back({"--cmd", &o->cmd, &o->hasCmd, nullptr, true});
      slots_.push_back({"--stub", &o->stub, &o->hasStub});
      slots_.push_back({"--icon", &o->icon, &o->hasIcon});
      slots_.push_back({"--version-info", &versionInfo, &hasVersionInfo, &o->versionInfo, true});
      slots_.push_back({"--threads", &threads, &hasThreads});
      slots_.push_back({"--memory", &memory, &hasMemory});
      slots_.push_back({"--mtime", &mtime, &hasMtime});
    }
    if (o->command == Command::kBuild || o->command == Command::kExtract) {
      flags_.push_back({"--quiet", "-q", &o->quiet});
    }
    if (o->command == Command::kList) flags_.push_back({"--json", nullptr, &o->json});
    if (o->command == Command::kBuild) {
      flags_.push_back({"--wait", nullptr, &o->wait});
      flags_.push_back({"--admin", nullptr, &o->admin});
    }
  }
  OptionTable(const OptionTable&) = delete;
  OptionTable& operator=(const OptionTable&) = delete;

  // `a` is `key` or `key=...`.
  const FlagSlot* Flag(const std::string& key, const std::string& a) const {
    for (const FlagSlot& f : flags_) {
      if (key == f.name || (f.shortName && a == f.shortName)) return &f;
    }
    return nullptr;
  }
  const OptionSlot* Slot(const std::string& key) const {
    for (const OptionSlot& s : slots_) {
      if (key == s.name) return &s;
    }
    return nullptr;
  }
  // A value that is itself one of the command's options is taken as missing: in
  // `build --name --folder d` the name was left out, not given as "--folder".
  bool IsOption(const std::string& a) const {
    const std::string key = a.substr(0, a.find('='));
    return key == "--help" || key == "-h" || key == "--compress" || Slot(key) || Flag(key, a);
  }

  std::string codePage, versionInfo, threads, memory, mtime;
  bool hasCodePage = false, hasVersionInfo = false, hasThreads = false, hasMemory = false,
       hasMtime = false;
  // Where the values of the utf8 slots stand: args[at] from `offset` on, the index-th of a list.
  struct Taken {
    const OptionSlot* slot;
    size_t at, offset, index;
  };
  std::vector<Taken> utf8Taken;
  // The first of those values the code page lost while a UTF-8 view holds it whole: refused
  // once the parse knows the build is not compressed.
  const char* lostOwner = nullptr;
  std::string lostShown;

 private:
  std::vector<OptionSlot> slots_;
  std::vector<FlagSlot> flags_;
};

// An argument that is not exactly itself in the code page is refused, naming the option it is
// the value of ("argument" for everything else); nothing is run with a lossy text.
bool IsLost(const std::vector<bool>& lost, size_t i) { return i < lost.size() && lost[i]; }
// False, for the caller to stop at.
bool RefuseLost(const char* owner, const std::string& shown, ParseResult* r) {
  r->error = FormatText(Text::kArgumentNotEncodable, owner, shown.c_str(), DefaultCodePage());
  r->status = kExitFailed;
  return false;
}

// A flag with an optional level: --compress or --compress=LEVEL.
bool TakeCompress(const std::string& a, size_t equals, Options* o, std::string* error) {
  o->compress = true;
  if (equals == std::string::npos) return true;
  const std::string level = a.substr(equals + 1);
  if (level.size() != 1 || level[0] < '0' || level[0] > '9') {
    *error = FormatText(Text::kBadLevel, level.c_str());
    return false;
  }
  o->level = uint32_t(level[0] - '0');
  return true;
}

// A decimal number of at most 19 digits, times `unit`, into *value; false when it is not one
// or overflows.
bool ParseNumber(const std::string& digits, uint64_t unit, uint64_t* value) {
  if (digits.empty() || digits.size() > 19) return false;
  uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + uint64_t(c - '0');
  }
  if (n == 0 || n > UINT64_MAX / unit) return false;
  *value = n * unit;
  return true;
}

// --threads N (1 to kMostThreads), --memory SIZE (bytes, or K, M or G of 1024, 1024^2, 1024^3)
// and --mtime TIME (ParseEpochTime), all of the compressed build only.
constexpr uint64_t kMostThreads = 1024;
bool TakeLimits(const OptionTable& table, Options* o, std::string* error) {
  uint64_t n = 0;
  if (table.hasThreads) {
    if (!ParseNumber(table.threads, 1, &n) || n > kMostThreads) {
      *error = FormatText(Text::kBadThreads, unsigned(kMostThreads), table.threads.c_str());
      return false;
    }
    o->threads = unsigned(n);
  }
  if (table.hasMemory) {
    std::string digits = table.memory;
    uint64_t unit = 1;
    const char last = digits.empty() ? '\0' : char(digits.back() | 0x20);
    const int shift = last == 'k' ? 10 : last == 'm' ? 20 : last == 'g' ? 30 : 0;
    if (shift) {
      digits.pop_back();
      unit = uint64_t(1) << shift;
    }
    if (!ParseNumber(digits, unit, &o->memory)) {
      *error = FormatText(Text::kBadMemory, table.memory.c_str());
      return false;
    }
  }
  if (table.hasMtime && !ParseEpochTime(table.mtime, &o->latestTime)) {
    *error = FormatText(Text::kBadTime, "--mtime", table.mtime.c_str());
    return false;
  }
  o->hasMtime = table.hasMtime;
  const char* alone = table.hasThreads ? "--threads"
                      : table.hasMemory ? "--memory"
                      : table.hasMtime  ? "--mtime"
                                        : nullptr;
  if (alone && !o->compress) {
    *error = FormatText(Text::kLimitNeedsCompress, alone);
    return false;
  }
  return true;
}

// The option at args[*i] (and its value, which may be the next argument: *i then moves on to
// it); false with r->error set when it is not one the command takes or is not sound.
bool TakeOption(const CommandLine& line, size_t* i, OptionTable& table, ParseResult* r) {
  const std::vector<std::string>& args = line.args;
  const std::string& a = args[*i];
  const size_t equals = a.find('=');
  const std::string key = a.substr(0, equals);
  if (r->options.command == Command::kBuild && key == "--compress") {
    return TakeCompress(a, equals, &r->options, &r->error);
  }
  if (const FlagSlot* flag = table.Flag(key, a)) {
    if (equals != std::string::npos) {
      r->error = FormatText(Text::kFlagWithValue, key.c_str());
      return false;
    }
    *flag->value = true;
    return true;
  }
  const OptionSlot* slot = table.Slot(key);
  if (!slot) {
    if (IsLost(line.lost, *i)) return RefuseLost("argument", a, r);
    r->error = FormatText(Text::kUnknownOption, args[0].c_str(), key.c_str());
    return false;
  }
  if (*slot->given && !slot->list) {
    r->error = FormatText(Text::kRepeatedOption, key.c_str());
    return false;
  }
  // The value: after '=' (the option's own name is ASCII, so what was lost is in the value),
  // else the next argument.
  size_t at = *i, offset = equals + 1;
  if (equals == std::string::npos) {
    if (*i + 1 == args.size() || table.IsOption(args[*i + 1])) {
      r->error = FormatText(Text::kMissingValue, key.c_str());
      return false;
    }
    at = ++*i, offset = 0;
  }
  *slot->value = args[at].substr(offset);
  if (IsLost(line.lost, at)) {
    if (!slot->utf8 || !line.utf8) return RefuseLost(slot->name, *slot->value, r);
    if (!table.lostOwner) table.lostOwner = slot->name, table.lostShown = *slot->value;
  }
  *slot->given = true;
  if (slot->utf8) table.utf8Taken.push_back({slot, at, offset, slot->list ? slot->list->size() : 0});
  if (slot->list) slot->list->push_back(*slot->value);
  return true;
}

// A compressed build holds its texts and paths as UTF-8: the values of the utf8 slots from the
// command line's UTF-8 view where there is one, else this program's text as UTF-8.
void TakeUtf8Values(const CommandLine& line, const OptionTable& table) {
  for (const OptionTable::Taken& t : table.utf8Taken) {
    const std::string value =
        line.utf8 ? (*line.utf8)[t.at].substr(t.offset) : Utf8Of(line.args[t.at].substr(t.offset));
    if (t.slot->list) {
      (*t.slot->list)[t.index] = value;
    } else {
      *t.slot->value = value;
    }
  }
}

// The arguments after the command: options into the table, the rest into `positional`. False
// when parsing ends early: with an error, or at --help (the command then is kHelp).
bool TakeArguments(const CommandLine& line, OptionTable& table,
                   std::vector<std::string>* positional, ParseResult* r) {
  const std::vector<std::string>& args = line.args;
  bool optionsEnded = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      if (IsLost(line.lost, i)) return RefuseLost("argument", a, r);
      positional->push_back(a);
    } else if (a == "--") {
      optionsEnded = true;
    } else if (a == "--help" || a == "-h") {
      r->options.command = Command::kHelp;
      return false;
    } else if (!TakeOption(line, &i, table, r)) {
      return false;
    }
  }
  return true;
}

// `build`: a settings file or the options naming the four settings, never both.
void CheckBuild(const std::vector<std::string>& positional, ParseResult* r) {
  Options& o = r->options;
  if (!CheckVersionKeys(o.versionInfo, &r->error)) return;
  if (o.wait && !o.compress) {
    r->error = TextOf(Text::kWaitNeedsCompress);
    return;
  }
  if (o.admin && !o.compress) {
    r->error = TextOf(Text::kAdminNeedsCompress);
    return;
  }
  if (positional.size() == 1) {
    o.hasSettingsFile = true;
    o.settingsFile = positional[0];
    const char* clash = o.hasName     ? "--name"
                        : o.hasFolder ? "--folder"
                        : o.hasOut    ? "--out"
                        : o.hasCmd    ? "--cmd"
                                      : nullptr;
    if (clash) r->error = FormatText(Text::kSettingsAndOptions, clash);
    return;
  }
  const char* missing = !o.hasName     ? "--name"
                        : !o.hasFolder ? "--folder"
                        : !o.hasOut    ? "--out"
                                       : nullptr;
  if (missing) {
    r->error = FormatText(Text::kMissingOption, missing);
  } else if (o.wait && IsBlankCommand(o.cmd)) {
    r->error = TextOf(Text::kWaitNeedsCommand);
  }
}

// `list`, `verify`: the archive; `extract`: the archive and the folder.
void CheckArchiveArguments(const std::vector<std::string>& args,
                           const std::vector<std::string>& positional, ParseResult* r) {
  Options& o = r->options;
  if (positional.empty()) {
    r->error = FormatText(Text::kMissingArchive, args[0].c_str());
    return;
  }
  o.archive = positional[0];
  if (o.command == Command::kExtract) {
    if (positional.size() < 2) {
      r->error = TextOf(Text::kMissingFolder);
      return;
    }
    o.directory = positional[1];
  }
}

}  // namespace

bool IsBlankCommand(const std::string& cmd) { return cmd.find_first_not_of(" \t") == std::string::npos; }

bool ParseEpochTime(const std::string& text, uint64_t* time) {
  const std::string digits = !text.empty() && text[0] == '@' ? text.substr(1) : text;
  uint64_t seconds = 0;
  if (digits == "0") {
    *time = EntryTimeOfUnix(0, 0);
    return true;
  }
  // At most 19 digits: kMaxEntryTime's seconds are far fewer, and beyond them it is clamped.
  if (!ParseNumber(digits, 1, &seconds)) return false;
  *time = EntryTimeOfUnix(seconds > uint64_t(INT64_MAX / 2) ? INT64_MAX / 2 : int64_t(seconds), 0);
  return true;
}

ParseResult ParseArguments(const std::vector<std::string>& args, const std::vector<bool>& lost,
                           const std::vector<std::string>* utf8) {
  ParseResult r;
  Options& o = r.options;
  if (args.empty()) {
    r.error = UsageText();
    return r;
  }
  if (IsLost(lost, 0)) {
    RefuseLost("argument", args[0], &r);
    return r;
  }
  for (const CommandName& c : kCommands) {
    if (args[0] == c.name) o.command = c.command;
  }
  if (o.command == Command::kNone) {
    r.error = FormatText(Text::kUnknownCommand, args[0].c_str());
    return r;
  }
  if (o.command == Command::kHelp || o.command == Command::kVersion) return r;

  const CommandLine line{args, lost, utf8 && utf8->size() == args.size() ? utf8 : nullptr};
  OptionTable table(&o);
  std::vector<std::string> positional;
  const bool taken = TakeArguments(line, table, &positional, &r);
  if (table.lostOwner && !o.compress) {
    RefuseLost(table.lostOwner, table.lostShown, &r);
    return r;
  }
  if (!taken) return r;
  if (o.compress) TakeUtf8Values(line, table);
  if (table.hasCodePage && !ParseCodePage(table.codePage, &o.codePage)) {
    r.error = FormatText(Text::kBadCodePage, table.codePage.c_str());
    return r;
  }
  const size_t wanted = o.command == Command::kExtract ? 2 : 1;
  if (positional.size() > wanted) {
    r.error = FormatText(Text::kUnexpectedArgument, positional[wanted].c_str());
    return r;
  }
  if (o.command == Command::kBuild) {
    if (TakeLimits(table, &o, &r.error)) CheckBuild(positional, &r);
  } else {
    CheckArchiveArguments(args, positional, &r);
  }
  const char* dash = r.ok() ? DashPath(o) : nullptr;
  if (dash) r.error = FormatText(Text::kDashPath, dash);
  return r;
}


}  // namespace cli
}  // namespace qrv
