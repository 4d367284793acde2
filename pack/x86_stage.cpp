#include "pack/x86_stage.h"

#include <utility>

#include "container/format2.h"

namespace qrv {

namespace {

constexpr uint16_t kPeI386 = 0x14C, kPeAmd64 = 0x8664;
constexpr uint16_t kElf386 = 3, kElfX86_64 = 62;

}  // namespace

bool IsX86Program(const uint8_t* p, size_t n) {
  if (n >= 20 && p[0] == 0x7F && p[1] == 'E' && p[2] == 'L' && p[3] == 'F' && p[5] == 1) {
    const uint16_t machine = ReadLe16(p + 18);
    return machine == kElf386 || machine == kElfX86_64;
  }
  if (n < 64 || p[0] != 'M' || p[1] != 'Z') return false;
  const uint32_t pe = ReadLe32(p + 0x3C);
  if (pe > n || n - pe < 6) return false;
  const uint16_t machine = ReadLe16(p + pe + 4);
  return p[pe] == 'P' && p[pe + 1] == 'E' && p[pe + 2] == 0 && p[pe + 3] == 0 &&
         (machine == kPeI386 || machine == kPeAmd64);
}

X86Stage::X86Stage(Lzma2Encoder* encoder, std::vector<uint64_t> fileSizes)
    : encoder_(encoder), sizes_(std::move(fileSizes)) {
  X86StreamInit(&stream_, true);
}

bool X86Stage::Write(const uint8_t* data, uint32_t n) {
  if (n == 0) return true;
  if (fileLeft_ == 0) {
    // A file starts: a program file opens a range or carries the one open on; any other
    // ends it. No more ranges than a table holds.
    while (file_ < sizes_.size() && sizes_[file_] == 0) ++file_;
    fileLeft_ = file_ < sizes_.size() ? sizes_[file_++] : UINT64_MAX;
    const bool program = IsX86Program(data, n);
    if (inRange_ && !program && !EndRange()) return false;
    if (!inRange_ && program && table_.size() < kMaxX86Ranges * kX86RangeSize) {
      inRange_ = true;
      rangeStart_ = position_;
    }
  }
  fileLeft_ -= n < fileLeft_ ? n : fileLeft_;
  position_ += n;
  if (!inRange_) return encoder_->Write(data, n);
  buffer_.resize(size_t(n) + kX86Held);
  const uint32_t made = X86StreamPiece(&stream_, data, n, buffer_.data());
  return encoder_->Write(buffer_.data(), made);
}

bool X86Stage::EndRange() {
  inRange_ = false;
  uint8_t held[kX86Held];
  const uint32_t n = X86StreamFlush(&stream_, held);
  uint8_t entry[kX86RangeSize];
  WriteLe64(entry, rangeStart_);
  WriteLe64(entry + 8, position_ - rangeStart_);
  table_.insert(table_.end(), entry, entry + kX86RangeSize);
  return n == 0 || encoder_->Write(held, n);
}

bool X86Stage::Finish() { return !inRange_ || EndRange(); }

}  // namespace qrv
