// The extraction's writer threads: every entry written byte for byte whatever the order, the
// first failure stopping the others and reported with its own reason, no partial file left,
// and names that exist already replaced without following them. And the folder's entries: a
// failed one removes only what it made, and a name that leads to a file or folder of the same
// run is refused.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "pack/platform/status.h"
#include "cli/extract.h"
#include "tests/unit/test_files.h"

namespace qrv {
namespace cli {
namespace {

namespace fs = std::filesystem;
using testing_files::ReadFile;
using testing_files::WriteFile;

// A data file of the entries' bytes one after another, and the entries that point into it.
class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = temp_.path;
    dir = root / "out";
  }

  void Add(const std::string& name, const std::string& bytes) {
    names.push_back(name);
    contents.push_back(bytes);
  }
  // n entries of different sizes, a few of them over one piece.
  void AddMany(size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const size_t size = i % 50 == 7 ? kExtractPiece + 3 * i : (i * 997) % 5000;
      std::string bytes(size, '\0');
      for (size_t k = 0; k < size; ++k) bytes[k] = char((k * 31 + i) & 0xFF);
      Add("f" + std::to_string(i), bytes);
    }
  }
  ExtractOutcome Run(ExtractFolder& folder, ProgressObserver* observer = nullptr,
                     unsigned writers = kWriters) {
    std::string data;
    entries.clear();
    for (size_t i = 0; i < names.size(); ++i) {
      Entry e = {EntryKind::kFile, names[i].c_str(), uint32_t(names[i].size()),
                 contents[i].size(), 0, false, data.size()};
      entries.push_back(e);
      data += contents[i];
    }
    WriteFile(root / "data", data.substr(0, cut));
    EXPECT_TRUE(archive.Open((root / "data").string()));
    EXPECT_TRUE(folder.Open(dir.string()));
    ArchiveLayout layout = {};
    layout.packedSize = layout.unpackedSize = data.size();
    return ExtractEntries(archive, layout, entries, names, folder, observer, writers);
  }
  // Every file in the folder is an entry's whole bytes; returns how many there are.
  size_t ExpectOnlyWholeFiles(const std::set<std::string>& absent = {}) {
    size_t n = 0;
    for (const auto& f : fs::directory_iterator(dir)) {
      const std::string name = f.path().filename().string();
      EXPECT_EQ(absent.count(name), 0u) << name;
      size_t i = 0;
      while (i < names.size() && names[i] != name) ++i;
      EXPECT_LT(i, names.size()) << "a file of no entry: " << name;
      if (i < names.size()) EXPECT_TRUE(ReadFile(f.path()) == contents[i]) << name;
      ++n;
    }
    return n;
  }

  testing_files::TempFolder temp_{"qrv-extract"};
  fs::path root, dir;
  std::vector<std::string> names, contents;
  std::vector<Entry> entries;
  size_t cut = std::string::npos;  // the data file ends here: the entries behind it cannot be read
  ArchiveFile archive;
};

// The real folder, with entries of some names made to fail. Once a fault has fired, every
// other create waits until the failure is back with the extraction: the failing create has
// returned, or the failing entry (given up after its write failed) is gone. So the others
// cannot race ahead of the failure, however the threads are scheduled.
class FaultyFolder : public ExtractFolder {
 public:
  struct Fault {
    std::string name;
    bool atCreate;  // else the second write fails (the entry is then part written)
    int code;       // the system's error it records
  };
  std::vector<Fault> faults;
  std::atomic<int> created{0};

  Status CreateEntry(const std::string& name, uint32_t size,
                     std::unique_ptr<ExtractEntry>* entry) override {
    ++created;
    for (const Fault& f : faults) {
      if (f.name != name) continue;
      Fired();
      if (f.atCreate) {
        Returned();
        return Status::System(unsigned(f.code));
      }
      std::unique_ptr<ExtractEntry> inner;
      if (Status s = ExtractFolder::CreateEntry(name, size, &inner); !s) {
        Returned();
        return s;
      }
      entry->reset(new FailingEntry(std::move(inner), f.code, this));
      return Status();
    }
    WaitForTheFailure();
    return ExtractFolder::CreateEntry(name, size, entry);
  }

 private:
  class FailingEntry : public ExtractEntry {
   public:
    FailingEntry(std::unique_ptr<ExtractEntry> inner, int code, FaultyFolder* folder)
        : inner_(std::move(inner)), code_(code), folder_(folder) {}
    ~FailingEntry() override { folder_->Returned(); }
    Status Write(const void* data, uint32_t n) override {
      if (++writes_ == 2) return Status::System(unsigned(code_));
      return inner_->Write(data, n);
    }
    Status Close() override { return inner_->Close(); }

   private:
    std::unique_ptr<ExtractEntry> inner_;
    int code_;
    FaultyFolder* folder_;
    int writes_ = 0;
  };

  void Fired() {
    std::lock_guard<std::mutex> held(mutex_);
    ++pending_;
  }
  void Returned() {
    std::lock_guard<std::mutex> held(mutex_);
    --pending_;
    returned_.notify_all();
  }
  void WaitForTheFailure() {
    std::unique_lock<std::mutex> held(mutex_);
    returned_.wait(held, [this] { return pending_ == 0; });
  }

  std::mutex mutex_;
  std::condition_variable returned_;
  int pending_ = 0;  // faults fired whose failure is not yet back
};

class Counting : public ProgressObserver {
 public:
  void Listed(uint32_t files, uint64_t bytes) override {
    listedFiles = files;
    listedBytes = bytes;
  }
  void Copied(uint64_t bytes) override {
    EXPECT_GE(bytes, last);  // told one at a time, never backwards
    last = bytes;
  }
  uint32_t listedFiles = 0;
  uint64_t listedBytes = 0, last = 0;
};

TEST_F(ExtractTest, EveryEntryByteForByteWithAnyNumberOfWriters) {
  AddMany(300);
  Add("empty", "");
  uint64_t total = 0;
  for (const std::string& c : contents) total += c.size();
  for (unsigned writers : {1u, 2u, kWriters, 9u}) {
    fs::remove_all(dir);
    ExtractFolder folder;
    Counting progress;
    const ExtractOutcome o = Run(folder, &progress, writers);
    ASSERT_TRUE(o.ok()) << writers;
    EXPECT_EQ(ExpectOnlyWholeFiles(), names.size()) << writers;
    EXPECT_EQ(progress.listedFiles, names.size());
    EXPECT_EQ(progress.listedBytes, total);
    EXPECT_EQ(progress.last, total) << writers;
  }
}

TEST_F(ExtractTest, TheFirstFailureStopsTheOthersAndIsReportedWithItsReason) {
  AddMany(300);
  const struct {
    const char* what;
    FaultyFolder::Fault fault;
    ExtractFault expected;
    const char* reason;
  } cases[] = {
      {"create", {"f0", true, EACCES}, ExtractFault::kCannotCreate, "Permission denied"},
      // f7 is over one piece: its second write fails part way.
      {"write", {"f7", false, ENOSPC}, ExtractFault::kCannotWrite, "No space left on device"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir);
    FaultyFolder folder;
    folder.faults = {c.fault};
    const ExtractOutcome o = Run(folder);
    EXPECT_EQ(o.fault, c.expected) << c.what;
    EXPECT_EQ(names[o.entry], c.fault.name) << c.what;
    EXPECT_EQ(o.reason, c.reason) << c.what;
    EXPECT_EQ(o.status.text(), c.reason) << c.what;  // carried from the writer that met it
    EXPECT_EQ(o.status.code(), unsigned(c.fault.code)) << c.what;
    // The others stopped long before the end: each writer finishes the entry it held when the
    // failure came back, and between the failing entry's end and the pool's noting it a loaded
    // machine lets a writer or two take a few more (18 of 300 were seen under a full ctest -j8
    // beside other builds), so the bound is a tenth of the entries, not an exact count. What
    // they left is whole, the failed one gone.
    EXPECT_LE(folder.created.load(), int(names.size() / 10)) << c.what;
    ExpectOnlyWholeFiles({c.fault.name});
  }
}

// A read of the archive that fails (the file cut short after it was checked: f1 whole, f2 cut)
// stops the extraction at an entry it could not read, with that read's own status.
TEST_F(ExtractTest, AFailedReadOfTheArchiveIsReportedWithItsOwnStatus) {
  AddMany(40);
  cut = 1000;
  for (unsigned writers : {1u, kWriters}) {
    fs::remove_all(dir);
    ExtractFolder folder;
    const ExtractOutcome o = Run(folder, nullptr, writers);
    EXPECT_EQ(o.fault, ExtractFault::kCannotRead) << writers;
    EXPECT_GE(o.entry, 2u) << writers;
    EXPECT_EQ(o.status.kind(), StatusKind::kEndOfFile) << writers;
    ExpectOnlyWholeFiles();
  }
}

TEST_F(ExtractTest, OfTwoFailuresTheReportedOneCarriesItsOwnReason) {
  AddMany(40);
  FaultyFolder folder;
  folder.faults = {{"f3", true, EACCES}, {"f4", true, EROFS}};
  const ExtractOutcome o = Run(folder);
  ASSERT_FALSE(o.ok());
  ASSERT_TRUE(names[o.entry] == "f3" || names[o.entry] == "f4") << names[o.entry];
  EXPECT_EQ(o.reason, names[o.entry] == "f3" ? "Permission denied" : "Read-only file system");
  EXPECT_EQ(o.status.text(), o.reason);
  ExpectOnlyWholeFiles({"f3", "f4"});
}

TEST_F(ExtractTest, AFailedExtractLeavesEveryOldFileItHadNotFinishedAsItWas) {
  AddMany(400);
  fs::create_directories(dir);
  for (const std::string& name : names) WriteFile(dir / name, "old " + name);
  // f7 is over one piece: its second write fails part way, as on a full disk.
  for (bool atCreate : {false, true}) {
    FaultyFolder folder;
    folder.faults = {{"f7", atCreate, ENOSPC}};
    const ExtractOutcome o = Run(folder);
    ASSERT_FALSE(o.ok()) << atCreate;
    size_t whole = 0;
    for (const auto& f : fs::directory_iterator(dir)) {
      const std::string name = f.path().filename().string();
      size_t i = 0;
      while (i < names.size() && names[i] != name) ++i;
      ASSERT_LT(i, names.size()) << "a file of no entry: " << name;
      const std::string bytes = ReadFile(f.path());
      if (bytes == contents[i]) ++whole;
      else EXPECT_EQ(bytes, "old " + name);
    }
    EXPECT_EQ(ReadFile(dir / "f7"), "old f7") << atCreate;
    EXPECT_LT(whole, names.size()) << atCreate;
    for (const std::string& name : names) EXPECT_TRUE(fs::exists(dir / name)) << name;
  }
}

TEST_F(ExtractTest, NamesThatExistAreReplacedNotFollowedByEveryWriter) {
  AddMany(120);
  const fs::path outside = root / "outside";
  WriteFile(outside, "precious");
  // Nameless files linked over them, and files of fresh names renamed over them.
  for (bool renaming : {false, true}) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (size_t i = 0; i < names.size(); i += 3) {
      const fs::path p = dir / names[i];
      if (i % 9 == 0) {
        fs::create_symlink(outside, p);
      } else if (i % 9 == 3) {
        fs::create_hard_link(outside, p);
      } else {
        fs::create_symlink(root / "nowhere", p);  // dangling: creating through it would escape
      }
    }
    ExtractFolder folder;
    if (renaming) folder.NameByRenaming();
    ASSERT_TRUE(Run(folder).ok()) << renaming;
    EXPECT_EQ(ReadFile(outside), "precious");
    EXPECT_FALSE(fs::exists(root / "nowhere"));
    for (const std::string& name : names) EXPECT_FALSE(fs::is_symlink(dir / name)) << name;
    EXPECT_EQ(ExpectOnlyWholeFiles(), names.size()) << renaming;
  }
}

// How an entry gets its name: nameless until complete (O_TMPFILE), or of a fresh name beside
// its own and renamed (file systems without nameless files); format 1's bare names
// (CreateEntry) and format 2's paths (CreateFileAt).
struct Naming {
  const char* what;
  bool renaming;
  bool subfolder;
};
constexpr Naming kNamings[] = {
    {"format 1, nameless", false, false},
    {"format 1, fresh names", true, false},
    {"format 2, nameless", false, true},
    {"format 2, fresh names", true, true},
};

Status CreateAs(const Naming& n, ExtractFolder& folder, const std::string& path,
                std::unique_ptr<ExtractEntry>* entry) {
  return n.subfolder ? folder.CreateFileAt(path, 8, entry) : folder.CreateEntry(path, 8, entry);
}

// A file of `bytes` at `path`, named.
void MakeFile(const Naming& n, ExtractFolder& folder, const std::string& path,
              const std::string& bytes) {
  std::unique_ptr<ExtractEntry> entry;
  ASSERT_TRUE(CreateAs(n, folder, path, &entry)) << path;
  ASSERT_TRUE(entry->Write(bytes.data(), uint32_t(bytes.size())));
  ASSERT_TRUE(entry->Close()) << path;
}

TEST_F(ExtractTest, AFailedEntryRemovesOnlyWhatItMadeNeverTheFileAnotherRunNamedMeanwhile) {
  // Run A begins s.bin and writes slowly; run B writes s.bin whole and moves it in; then A
  // gives its entry up (a full disk, a CRC mismatch): B's file stays, and nothing else.
  for (const Naming& n : kNamings) {
    SCOPED_TRACE(n.what);
    fs::remove_all(dir);
    ExtractFolder a, b;
    ASSERT_TRUE(a.Open(dir.string()));
    ASSERT_TRUE(b.Open(dir.string()));
    if (n.renaming) a.NameByRenaming(), b.NameByRenaming();
    const std::string path = n.subfolder ? "sub/s.bin" : "s.bin";
    if (n.subfolder) ASSERT_TRUE(a.MakeSubfolder("sub") && b.MakeSubfolder("sub"));
    std::unique_ptr<ExtractEntry> slow;
    ASSERT_TRUE(CreateAs(n, a, path, &slow));
    ASSERT_TRUE(slow->Write("AAAA", 4));
    MakeFile(n, b, path, "BBBBBBBB");
    slow.reset();
    EXPECT_EQ(ReadFile(dir / path), "BBBBBBBB");
    size_t count = 0;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) ++count;
    EXPECT_EQ(count, n.subfolder ? 2u : 1u);  // no fresh file left
  }
}

TEST_F(ExtractTest, ANameThatLeadsToAFileOrFolderOfThisRunIsRefused) {
  // A second name of a file or folder made (a hard link stands in for the alias a file
  // system gives, a short name or a case-blind match): the entry is refused with kAlias and
  // what was made stays as it was.
  const struct {
    const char* what;
    bool firstIsFolder, secondIsFolder;
  } rows[] = {
      {"a file on a file of the run", false, false},
      {"a file on a folder of the run", true, false},
      {"a folder on a file of the run", false, true},
  };
  for (const Naming& n : kNamings) {
    for (const auto& r : rows) {
      if ((r.firstIsFolder || r.secondIsFolder) && !n.subfolder) continue;  // format 2 only
      SCOPED_TRACE(std::string(n.what) + ": " + r.what);
      fs::remove_all(dir);
      ExtractFolder folder;
      ASSERT_TRUE(folder.Open(dir.string()));
      if (n.renaming) folder.NameByRenaming();
      if (r.firstIsFolder) {
        // A folder has no second hard name: the same folder moved to the alias.
        ASSERT_TRUE(folder.MakeSubfolder("longfilename.txt"));
        fs::rename(dir / "longfilename.txt", dir / "LONG~LMQ.TXT");
      } else {
        MakeFile(n, folder, "longfilename.txt", "first");
        fs::create_hard_link(dir / "longfilename.txt", dir / "LONG~LMQ.TXT");
      }
      Status s;
      if (r.secondIsFolder) {
        s = folder.MakeSubfolder("LONG~LMQ.TXT");
      } else {
        std::unique_ptr<ExtractEntry> entry;
        ASSERT_TRUE(CreateAs(n, folder, "LONG~LMQ.TXT", &entry));
        ASSERT_TRUE(entry->Write("second", 6));
        s = entry->Close();
      }
      EXPECT_EQ(s.kind(), StatusKind::kAlias);
      if (r.firstIsFolder) {
        EXPECT_TRUE(fs::is_directory(dir / "LONG~LMQ.TXT"));
      } else {
        EXPECT_EQ(ReadFile(dir / "longfilename.txt"), "first");
        EXPECT_EQ(ReadFile(dir / "LONG~LMQ.TXT"), "first");
      }
      EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()),
                r.firstIsFolder ? 1 : 2);
    }
  }
}

}  // namespace
}  // namespace cli
}  // namespace qrv
