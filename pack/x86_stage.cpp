#include "pack/x86_stage.h"

#include <algorithm>
#include <utility>

#include "container/format2.h"

namespace qrv {

namespace {

using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

constexpr uint16_t kPeI386 = 0x14C, kPeAmd64 = 0x8664;
constexpr uint32_t kSectionHoldsCode = 0x20, kSectionExecutes = 0x20000000;
constexpr uint16_t kElf386 = 3, kElfX86_64 = 62;
constexpr uint32_t kLoadable = 1, kExecutes = 1;

// Whether [at, at + size) lies inside the head of n bytes.
bool Inside(uint64_t at, uint64_t size, size_t n) { return size <= n && at <= n - size; }

// The code sections of a PE image at `pe`; false where its tables do not fit the head.
bool PeCode(const uint8_t* p, size_t n, uint32_t pe, Ranges* out) {
  if (!Inside(pe, 24, n)) return false;
  const uint32_t sections = ReadLe16(p + pe + 6);
  const uint64_t table = uint64_t(pe) + 24 + ReadLe16(p + pe + 20);
  if (!Inside(table, 40ull * sections, n)) return false;
  for (uint32_t i = 0; i < sections; ++i) {
    const uint8_t* s = p + table + 40 * i;
    if (ReadLe32(s + 36) & (kSectionHoldsCode | kSectionExecutes)) {
      out->push_back({ReadLe32(s + 20), ReadLe32(s + 16)});
    }
  }
  return true;
}

// The executable loadable segments of an ELF file of class 1 (32-bit) or 2 (64-bit).
bool ElfCode(const uint8_t* p, size_t n, Ranges* out) {
  const bool wide = p[4] == 2;
  if (!Inside(0, wide ? 64 : 52, n)) return false;
  const uint64_t table = wide ? ReadLe64(p + 32) : ReadLe32(p + 28);
  const uint32_t entry = ReadLe16(p + (wide ? 54 : 42)), count = ReadLe16(p + (wide ? 56 : 44));
  if (entry < (wide ? 56u : 32u) || table > n || !Inside(table, uint64_t(entry) * count, n)) {
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* h = p + table + uint64_t(entry) * i;
    const uint32_t flags = ReadLe32(h + (wide ? 4 : 24));
    if (ReadLe32(h) != kLoadable || !(flags & kExecutes)) continue;
    out->push_back(wide ? std::make_pair(ReadLe64(h + 8), ReadLe64(h + 32))
                        : std::make_pair(uint64_t(ReadLe32(h + 4)), uint64_t(ReadLe32(h + 16))));
  }
  return true;
}

// The ranges in order, each cut to the file and to start behind the one before; empty ones out.
Ranges InOrder(Ranges r, uint64_t fileSize) {
  std::sort(r.begin(), r.end());
  Ranges out;
  uint64_t end = 0;
  for (const auto& [at, length] : r) {
    if (at >= fileSize) continue;
    const uint64_t stop = length > fileSize - at ? fileSize : at + length;
    const uint64_t start = std::max(at, end);
    if (start >= stop) continue;
    out.push_back({start, stop - start});
    end = stop;
  }
  return out;
}

}  // namespace

Ranges X86CodeRanges(const uint8_t* p, size_t n, uint64_t fileSize) {
  Ranges code;
  bool known = false;
  if (n >= 20 && p[0] == 0x7F && p[1] == 'E' && p[2] == 'L' && p[3] == 'F' && p[5] == 1) {
    const uint16_t machine = ReadLe16(p + 18);
    if (machine != kElf386 && machine != kElfX86_64) return {};
    known = ElfCode(p, n, &code);
  } else if (n >= 64 && p[0] == 'M' && p[1] == 'Z') {
    const uint32_t pe = ReadLe32(p + 0x3C);
    if (!Inside(pe, 6, n) || p[pe] != 'P' || p[pe + 1] != 'E' || p[pe + 2] || p[pe + 3]) return {};
    const uint16_t machine = ReadLe16(p + pe + 4);
    if (machine != kPeI386 && machine != kPeAmd64) return {};
    known = PeCode(p, n, pe, &code);
  } else {
    return {};
  }
  if (!known) code = {{0, fileSize}};
  return InOrder(code, fileSize);
}

X86Stage::X86Stage(Lzma2Encoder* encoder, std::vector<uint64_t> fileSizes)
    : encoder_(encoder), sizes_(std::move(fileSizes)) {
  X86RangesInit(&ranges_, nullptr, 0, true);
}

// A file starts: its code ranges, as far as the table has room for them.
void X86Stage::StartFile(const uint8_t* head, uint32_t n) {
  while (file_ < sizes_.size() && sizes_[file_] == 0) ++file_;
  const uint64_t size = file_ < sizes_.size() ? sizes_[file_++] : n;
  fileLeft_ = size;
  const Ranges code = X86CodeRanges(head, n, size);
  fileTable_.clear();
  if (table_.size() + code.size() * kX86RangeSize > kMaxX86Ranges * kX86RangeSize) {
    X86RangesInit(&ranges_, nullptr, 0, true);
    return;
  }
  uint8_t entry[kX86RangeSize];
  for (const auto& [start, length] : code) {
    WriteLe64(entry, start);
    WriteLe64(entry + 8, length);
    fileTable_.insert(fileTable_.end(), entry, entry + kX86RangeSize);
    WriteLe64(entry, position_ + start);
    table_.insert(table_.end(), entry, entry + kX86RangeSize);
  }
  X86RangesInit(&ranges_, fileTable_.data(), uint32_t(code.size()), true);
}

bool X86Stage::Write(const uint8_t* data, uint32_t n) {
  if (n == 0) return true;
  if (fileLeft_ == 0) StartFile(data, n);
  fileLeft_ -= n < fileLeft_ ? n : fileLeft_;
  position_ += n;
  if (ranges_.count == 0) return encoder_->Write(data, n);
  buffer_.resize(size_t(n) + kX86Held);
  const uint32_t made = X86RangesPiece(&ranges_, data, n, buffer_.data());
  return encoder_->Write(buffer_.data(), made);
}

}  // namespace qrv
