// list and verify of a format-2 archive: its listing (with each file's size and CRC-32, in JSON
// its format, method and dictionary too), and the check of every file's bytes.
#include "cli/commands.h"

#include <stdio.h>

#include <exception>
#include <memory>

#include "pack/platform/program.h"
#include "cli/cli_texts.h"
#include "cli/open_archive.h"
#include "cli/shown.h"
#include "container/crc32.h"
#include "container/format2.h"
#include "container/lzma2_decoder.h"

namespace qrv {
namespace cli {
namespace {

const char* MethodName(uint8_t method) { return method == kMethodLzma2 ? "lzma2" : "stored"; }

// The CRC-32 of every file of a format-2 directory, fed the unpacked stream piece by piece.
class FileCrcs {
 public:
  explicit FileCrcs(const std::vector<Entry2>& entries)
      : entries_(entries), crcs_(entries.size(), 0) {}
  void Add(const uint8_t* data, uint32_t n) {
    while (n > 0 && next_ < entries_.size()) {
      const Entry2& e = entries_[next_];
      const uint64_t left = e.size - done_;
      const uint32_t take = left < n ? uint32_t(left) : n;
      crcs_[next_] = Crc32Update(crcs_[next_], data, take);
      data += take, n -= take, done_ += take;
      if (done_ == e.size) ++next_, done_ = 0;
      while (next_ < entries_.size() && entries_[next_].size == 0) ++next_;  // nothing to add
    }
  }
  const Entry2* FirstMismatch() const {
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].kind == kKindFile && crcs_[i] != entries_[i].crc) return &entries_[i];
    }
    return nullptr;
  }

 private:
  const std::vector<Entry2>& entries_;
  std::vector<uint32_t> crcs_;
  size_t next_ = 0;
  uint64_t done_ = 0;
};

// The data region as the decoder's input: the archive's bytes from dataOffset, packedSize of
// them, then the end.
struct PackedInput {
  ArchiveFile* file;
  uint64_t offset, size, done;
};

bool ReadPacked(void* context, uint8_t* buffer, uint32_t capacity, uint32_t* got) {
  PackedInput& in = *static_cast<PackedInput*>(context);
  const uint64_t left = in.size - in.done;
  const uint32_t n = left < capacity ? uint32_t(left) : capacity;
  *got = n;
  if (n > 0 && !ArchiveFile::ReadAtCallback(in.file, in.offset + in.done, buffer, n)) return false;
  in.done += n;
  return true;
}

// Stored files, read where they stand.
bool AddStored(const std::string& path, OpenedArchive2& archive, std::vector<uint8_t>& buffer,
               FileCrcs* crcs, Console& console) {
  const Layout2& layout = archive.layout;
  for (uint64_t done = 0; done < layout.packedSize;) {
    const uint64_t left = layout.packedSize - done;
    const uint32_t piece = left < buffer.size() ? uint32_t(left) : uint32_t(buffer.size());
    if (Status s = archive.file.ReadAt(layout.dataOffset + done, buffer.data(), piece); !s) {
      console.Err(WithReason(FormatText(Text::kCannotReadArchive, path.c_str()), s));
      return false;
    }
    crcs->Add(buffer.data(), piece);
    done += piece;
  }
  return true;
}

// An LZMA2 stream, decoded whole: one window of its dictionary (no more than the whole output)
// decodes it.
bool AddDecoded(const std::string& path, OpenedArchive2& archive, FileCrcs* crcs,
                Console& console) {
  const Layout2& layout = archive.layout;
  const uint64_t dictionary = DictionarySizeOf(layout.dictionaryProperty);
  const uint64_t windowSize = dictionary < layout.unpackedSize ? dictionary : layout.unpackedSize;
  std::vector<uint8_t> window;
  std::unique_ptr<Lzma2Decoder> decoder;
  try {
    window.resize(size_t(windowSize > 0 ? windowSize : 1));
    decoder.reset(new Lzma2Decoder);
  } catch (const std::exception&) {
    console.Err(FormatText(Text::kDirectoryTooLarge, path.c_str(), unsigned(windowSize)));
    return false;
  }
  PackedInput input = {&archive.file, layout.dataOffset, layout.packedSize, 0};
  Lzma2Init(decoder.get(), window.data(), uint32_t(window.size()), ReadPacked, &input);
  const uint8_t* piece;
  uint32_t n;
  LzmaStatus status;
  uint64_t decoded = 0;
  while ((status = Lzma2DecodeSome(decoder.get(), &piece, &n)) == LzmaStatus::kOk) {
    decoded += n;
    if (decoded > layout.unpackedSize) break;
    crcs->Add(piece, n);
  }
  if (status == LzmaStatus::kReadFailed) {
    console.Err(WithReason(FormatText(Text::kCannotReadArchive, path.c_str()), archive.file.lastFailure()));
    return false;
  }
  if (status != LzmaStatus::kStreamEnd || decoded != layout.unpackedSize) {
    console.Err(FormatText(Text::kDamaged, path.c_str(),
                           "the compressed data does not decode to the files"));
    return false;
  }
  return true;
}

// verify: the data's CRC, then every file's, in directory order.
int Verify2(const std::string& path, OpenedArchive2& archive, Console& console) {
  std::vector<uint8_t> buffer(kPieceSize * 16);
  const Layout2& layout = archive.layout;
  Format2Error e = CheckDataCrc2(layout, ArchiveFile::ReadAtCallback, &archive.file, buffer.data(),
                                 uint32_t(buffer.size()));
  if (e != Format2Error::kNone) {
    console.Err(e == Format2Error::kReadFailed
                    ? WithReason(FormatText(Text::kCannotReadArchive, path.c_str()), archive.file.lastFailure())
                    : FormatText(Text::kDamaged, path.c_str(), Format2ErrorText(e)));
    return kExitFailed;
  }
  FileCrcs crcs(archive.entries);
  const bool read = layout.method == kMethodStored
                        ? AddStored(path, archive, buffer, &crcs, console)
                        : AddDecoded(path, archive, &crcs, console);
  if (!read) return kExitFailed;
  const Entry2* bad = crcs.FirstMismatch();
  if (bad) {
    console.Err(FormatText(Text::kCrcMismatch, path.c_str(),
                           std::string(bad->path, bad->pathLength).c_str()));
    return kExitFailed;
  }
  unsigned files = 0;
  for (const Entry2& entry : archive.entries) files += entry.kind == kKindFile;
  console.Out(FormatText(Text::kSound, path.c_str(), Files(files).c_str(),
                         Bytes(layout.unpackedSize).c_str()));
  return kExitOk;
}

// `list --json` of format 2.
std::string JsonListing2(const OpenedArchive2& archive, const std::string& name,
                         const std::string& command) {
  const Layout2& layout = archive.layout;
  const uint64_t dictionary =
      layout.method == kMethodLzma2 ? DictionarySizeOf(layout.dictionaryProperty) : 0;
  std::string listing = "{\"format\": 2, \"method\": \"" + std::string(MethodName(layout.method)) +
                        "\", \"dictionary\": " + std::to_string(dictionary) +
                        ", \"packedSize\": " + std::to_string(layout.packedSize) +
                        ", \"unpackedSize\": " + std::to_string(layout.unpackedSize) +
                        ", \"name\": " + JsonString(name) + ", \"command\": " +
                        JsonString(command) +
                        ", \"headerOffset\": " + std::to_string(layout.headerOffset) +
                        ", \"entries\": [";
  for (size_t i = 0; i < archive.entries.size(); ++i) {
    const Entry2& e = archive.entries[i];
    if (i > 0) listing += ", ";
    listing += "{\"name\": " + JsonString(std::string(e.path, e.pathLength)) + ", \"kind\": \"" +
               (e.kind == kKindFolder ? "folder" : "file") + "\", \"size\": " +
               std::to_string(e.size) + ", \"crc\": " + std::to_string(e.crc) + "}";
  }
  return listing + "]}\n";
}

// `list` of format 2: the method and sizes, the header's texts, then a line per entry.
std::string TextListing2(const OpenedArchive2& archive, const std::string& name,
                         const std::string& command) {
  const Layout2& layout = archive.layout;
  std::string listing =
      FormatText(Text::kListFormat, MethodName(layout.method),
                 (unsigned long long)layout.packedSize, (unsigned long long)layout.unpackedSize);
  const std::string texts[2] = {name, command};
  for (int i = 0; i < 2; ++i) {
    const std::string shown = texts[i].empty() ? TextOf(Text::kListNone) : Quoted(texts[i]);
    listing += FormatText(i == 0 ? Text::kListName : Text::kListCommand, shown.c_str());
  }
  listing += FormatText(Text::kListExtractor, unsigned(layout.headerOffset));
  for (const Entry2& e : archive.entries) {
    const std::string path(e.path, e.pathLength);
    if (e.kind == kKindFolder) {
      listing += FormatText(Text::kListFolder, path.c_str());
      continue;
    }
    char line[40];
    snprintf(line, sizeof line, "%10llu %08X ", (unsigned long long)e.size, unsigned(e.crc));
    listing += line + path + "\n";
  }
  return listing;
}

}  // namespace

int RunList2(const Options& options, Console& console, bool verifyOnly) {
  OpenedArchive2 archive;
  if (!OpenCheckedArchive2(options.archive, &archive, console)) return kExitFailed;
  if (verifyOnly) return Verify2(options.archive, archive, console);
  const Layout2& layout = archive.layout;
  const std::string name(reinterpret_cast<const char*>(layout.appName), layout.appNameLength);
  const std::string command(reinterpret_cast<const char*>(layout.commandLine),
                            layout.commandLineLength);
  console.Out(options.json ? JsonListing2(archive, name, command)
                           : TextListing2(archive, name, command));
  return kExitOk;
}

}  // namespace cli
}  // namespace qrv
