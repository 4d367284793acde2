// The four commands, each in its own file: build (build_command.cpp), list and verify
// (list.cpp), extract (extract_command.cpp), each of either layout. Run picks one.
#pragma once
#include "cli/cli.h"

namespace qrv {
namespace cli {

// A listing printed as it is made, in pieces of some 64 KiB: no listing is held whole (an
// archive may hold millions of entries).
class Listing {
 public:
  explicit Listing(Console& console) : console_(console) {}
  ~Listing() { Flush(); }
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  Listing& operator+=(const std::string& text) {
    text_ += text;
    if (text_.size() >= kPiece) Flush();
    return *this;
  }
  void Flush() {
    if (!text_.empty()) console_.Out(text_);
    text_.clear();
  }

 private:
  static constexpr size_t kPiece = 64 * 1024;
  Console& console_;
  std::string text_;
};

int RunBuild(const Options& options, const Environment& env, Console& console);
// verifyOnly: the one line of a sound archive in place of the listing.
int RunList(const Options& options, Console& console, bool verifyOnly);
int RunExtract(const Options& options, const Environment& env, Console& console);

// Whether `bytes` of files fit in the free space of the volume the folder to unpack into is
// (or will be) on: false, with the message, when they do not. A volume that does not tell its
// free space is tried.
bool FitsOnTheVolume(const Options& options, const Environment& env, bool utf8, uint64_t bytes,
                     Console& console);

}  // namespace cli
}  // namespace qrv
