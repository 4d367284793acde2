#include "cli/unpack2.h"

#include <exception>
#include <memory>
#include <vector>

#include "cli/cli_texts.h"
#include "cli/shown.h"
#include "container/crc32.h"
#include "container/lzma2_decoder.h"
#include "container/x86_filter.h"

namespace qrv {
namespace cli {
namespace {

// The stream cut at the files' sizes: the files before and between the pieces that hold no
// bytes (size 0) are begun and ended on the way.
class Splitter {
 public:
  Splitter(const std::vector<Entry2>& entries, FileSink& sink) : entries_(entries), sink_(sink) {}

  bool Add(const uint8_t* data, uint32_t n) {
    while (n > 0) {
      // Folders and empty files are passed first, so that next_ is the file the coming bytes
      // belong to.
      if (!SkipEmpty()) return false;
      if (next_ == entries_.size()) return false;  // more bytes than the files hold
      const Entry2& e = entries_[next_];
      // done_ is 0 only before a file's first byte, so a file spread over several pieces is begun
      // once.
      if (done_ == 0 && !sink_.Begin(next_)) return false;
      const uint64_t left = e.size - done_;
      // A piece may end inside a file or span several: with 10 bytes left in this file and n = 25,
      // 10 go here and 15 stay for the next round.
      const uint32_t take = left < n ? uint32_t(left) : n;
      if (!sink_.Bytes(data, take)) return false;
      crc_ = Crc32Update(crc_, data, take);
      data += take, n -= take, done_ += take;
      if (done_ == e.size && !EndFile()) return false;
    }
    return true;
  }
  // After the last byte: the empty files at the end.
  bool Finish() { return SkipEmpty() && next_ == entries_.size(); }

 private:
  // Passes over folders and begins and ends the files of size 0 up to the next with bytes.
  bool SkipEmpty() {
    while (next_ < entries_.size() && done_ == 0 &&
           (entries_[next_].kind != kKindFile || entries_[next_].size == 0)) {
      if (entries_[next_].kind != kKindFile) {
        ++next_;
      } else if (!sink_.Begin(next_) || !EndFile()) {
        return false;
      }
    }
    return true;
  }
  bool EndFile() {
    const size_t i = next_++;
    const uint32_t crc = crc_;
    // Reset before the sink is told, so that the next file starts with no bytes and a fresh CRC.
    crc_ = 0, done_ = 0;
    return sink_.End(i, crc);
  }

  const std::vector<Entry2>& entries_;
  FileSink& sink_;
  size_t next_ = 0;
  uint64_t done_ = 0;
  uint32_t crc_ = 0;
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
  // Never reads past the data region: with 5 bytes left and a capacity of 64, n is 5. Once all is
  // read, n is 0 and the call succeeds without touching the file, which tells the decoder that the
  // input has ended.
  const uint32_t n = left < capacity ? uint32_t(left) : capacity;
  *got = n;
  if (n > 0 && !ArchiveFile::ReadAtCallback(in.file, in.offset + in.done, buffer, n)) return false;
  in.done += n;
  return true;
}

constexpr uint32_t kStoredPiece = 1u << 20;

// The decoded stream on its way to the files: where the archive has x86 ranges, through the
// filter's inverse into a buffer of its own (the window keeps the filtered bytes).
class X86Undo {
 public:
  X86Undo(const Layout2& layout, Splitter& split) : split_(split) {
    X86RangesInit(&ranges_, layout.x86Ranges, layout.x86RangeCount, false);
    try {
      if (ranges_.count) buffer_.resize(kStoredPiece + kX86Held);
    } catch (const std::exception&) {
      ranges_.count = 0, failed_ = true;
    }
  }
  bool ready() const { return !failed_; }

  bool Add(const uint8_t* data, uint32_t n) {
    if (ranges_.count == 0) return split_.Add(data, n);
    for (uint32_t at = 0; at < n;) {
      const uint32_t take = n - at < kStoredPiece ? n - at : kStoredPiece;
      if (!split_.Add(buffer_.data(), X86RangesPiece(&ranges_, data + at, take, buffer_.data()))) {
        return false;
      }
      at += take;
    }
    return true;
  }

 private:
  Splitter& split_;
  X86Ranges ranges_;
  std::vector<uint8_t> buffer_;
  bool failed_ = false;
};

UnpackFault UnpackStored(OpenedArchive2& archive, Splitter& split, Status* status) {
  const Layout2& layout = archive.layout;
  std::vector<uint8_t> buffer;
  try {
    // The extra byte keeps the buffer from being empty when packedSize is 0. A region of 100 bytes
    // is read in one piece, one of 2.5 MiB in pieces of 1, 1 and 0.5 MiB.
    buffer.resize(layout.packedSize < kStoredPiece ? size_t(layout.packedSize) + 1 : kStoredPiece);
  } catch (const std::exception&) {
    return UnpackFault::kNoMemory;
  }
  for (uint64_t done = 0; done < layout.packedSize;) {
    const uint64_t left = layout.packedSize - done;
    const uint32_t piece = left < buffer.size() ? uint32_t(left) : uint32_t(buffer.size());
    if (Status s = archive.file.ReadAt(layout.dataOffset + done, buffer.data(), piece); !s) {
      *status = s;
      return UnpackFault::kCannotRead;
    }
    if (!split.Add(buffer.data(), piece)) return UnpackFault::kStopped;
    done += piece;
  }
  return split.Finish() ? UnpackFault::kNone : UnpackFault::kStopped;
}

UnpackFault UnpackDecoded(OpenedArchive2& archive, Splitter& split, Status* status) {
  const Layout2& layout = archive.layout;
  const uint64_t windowSize = WindowSize2(layout);
  std::vector<uint8_t> window;
  std::unique_ptr<Lzma2Decoder> decoder;
  try {
    window.resize(size_t(windowSize > 0 ? windowSize : 1));
    decoder.reset(new Lzma2Decoder);
  } catch (const std::exception&) {
    return UnpackFault::kNoMemory;
  }
  PackedInput input = {&archive.file, layout.dataOffset, layout.packedSize, 0};
  Lzma2Init(decoder.get(), window.data(), uint32_t(window.size()), ReadPacked, &input);
  X86Undo undo(layout, split);
  if (!undo.ready()) return UnpackFault::kNoMemory;
  const uint8_t* piece;
  uint32_t n;
  LzmaStatus decoded;
  uint64_t total = 0;
  while ((decoded = Lzma2DecodeSome(decoder.get(), &piece, &n)) == LzmaStatus::kOk) {
    total += n;
    // More than the files hold is damage, not the sink's stop.
    if (total > layout.unpackedSize) return UnpackFault::kDamaged;
    if (!undo.Add(piece, n)) return UnpackFault::kStopped;
  }
  if (decoded == LzmaStatus::kReadFailed) {
    *status = archive.file.lastFailure();
    return UnpackFault::kCannotRead;
  }
  if (decoded != LzmaStatus::kStreamEnd || total != layout.unpackedSize) return UnpackFault::kDamaged;
  return split.Finish() ? UnpackFault::kNone : UnpackFault::kStopped;
}

}  // namespace

uint64_t WindowSize2(const Layout2& layout) {
  if (layout.method != kMethodLzma2) return 0;
  const uint64_t dictionary = DictionarySizeOf(layout.dictionaryProperty);
  // Matches cannot reach back further than the output produced so far, so a 64 MiB dictionary with
  // 1 MiB of output needs a window of only 1 MiB.
  return dictionary < layout.unpackedSize ? dictionary : layout.unpackedSize;
}

UnpackFault UnpackFiles2(OpenedArchive2& archive, FileSink& sink, Status* status) {
  Splitter split(archive.entries, sink);
  return archive.layout.method == kMethodStored ? UnpackStored(archive, split, status)
                                                : UnpackDecoded(archive, split, status);
}

bool CheckDataCrc(const std::string& path, OpenedArchive2& archive, Console& console) {
  std::vector<uint8_t> buffer(kPieceSize * 16);
  const Format2Error e = CheckDataCrc2(archive.layout, ArchiveFile::ReadAtCallback, &archive.file,
                                       buffer.data(), uint32_t(buffer.size()));
  if (e == Format2Error::kNone) return true;
  console.Err(e == Format2Error::kReadFailed
                  ? WithReason(FormatText(Text::kCannotReadArchive, path.c_str()),
                               archive.file.lastFailure())
                  : FormatText(Text::kDamaged, path.c_str(), Format2ErrorText(e)));
  return false;
}

void TellUnpackFault(const std::string& path, const Layout2& layout, UnpackFault fault,
                     const Status& status, Console& console) {
  if (fault == UnpackFault::kNoMemory) {
    console.Err(FormatText(Text::kWindowTooLarge, path.c_str(), unsigned(WindowSize2(layout))));
  } else if (fault == UnpackFault::kCannotRead) {
    console.Err(WithReason(FormatText(Text::kCannotReadArchive, path.c_str()), status));
  } else if (fault == UnpackFault::kDamaged) {
    console.Err(FormatText(Text::kDamaged, path.c_str(),
                           "the compressed data does not decode to the files"));
  }
}

}  // namespace cli
}  // namespace qrv
