// SPDX-License-Identifier: GPL-3.0-or-later
// A disk that fills up, or that takes the data and then cannot keep it,
// while a download, a recording or the saved buffer is written: the failure
// reaches the error handler as what it is (61) and nothing goes out or gets
// its name as if the file were complete -- no AF or AT to the sender, no
// recording under the chosen name, no closing notice. Every case runs on the
// files' stand-in for a failing disk and, where the test may mount one, on a
// real 16 KiB tmpfs.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "core/error_handler.h"
#include "kit/temp_dir.h"
#include "platform/kerror.h"
#include "program/main_loop.h"
#include "support/kestav_fixture.h"
#include "support/yapp_sender_peer.h"
#include "yapp/packets.h"

namespace kestav::testing {
namespace {

using sim::SimPlatform;
using sim::YappSenderPeer;

// A tmpfs of 16 KiB mounted on a folder for the life of the object.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(const std::filesystem::path& at) : at_(at) {
    std::filesystem::create_directories(at_);
    if (::mount("tmpfs", at_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16k") == 0)
      mounted_ = true;
    else
      why_ = std::strerror(errno);
  }
  ~SmallTmpfs() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  bool mounted() const { return mounted_; }
  std::string skip_reason() const {
    return "cannot mount a tmpfs here (needs root or CAP_SYS_ADMIN): " + why_ +
           "; the stand-in cases cover the same behaviour";
  }

 private:
  std::filesystem::path at_;
  bool mounted_ = false;
  std::string why_;
};

std::string file_data(size_t n) {
  std::mt19937 gen(11);
  std::string d(n, '\0');
  for (char& c : d) c = static_cast<char>(gen() & 0xff);
  return d;
}

enum class Disk {
  Full,    // the stand-in: room for 1000 bytes, then ENOSPC
  Losing,  // the stand-in: every write taken, the sync fails with ENOSPC
  Tmpfs,   // a real 16 KiB tmpfs
};

// More than the tmpfs holds, less than the files' write buffer: on a real
// disk the writes themselves succeed and only the write-out can fail.
constexpr size_t kTooMuch = 40000;

class FullDiskTest : public KestavTest, public ::testing::WithParamInterface<Disk> {
 protected:
  void SetUp() override {
    work = dir;
    switch (GetParam()) {
      case Disk::Full:
        svc.files.set_disk_fault(Files::DiskFault{.room = 1000});
        break;
      case Disk::Losing:
        svc.files.set_disk_fault(Files::DiskFault{.sync_errno = ENOSPC});
        break;
      case Disk::Tmpfs:
        work = dir / "disk";
        tmpfs.emplace(work);
        if (!tmpfs->mounted()) GTEST_SKIP() << tmpfs->skip_reason();
        std::filesystem::current_path(work);
        break;
    }
    ready();
  }
  void TearDown() override { std::filesystem::current_path(dir); }

  // Runs the main loop until the program ends (a key after the error
  // report) or waits with nothing left to happen.
  void run_main_loop() {
    try {
      step([&] { main_loop(app); });
    } catch (const ExitWithStatus&) {
    }
  }
  bool screen_has(const std::string& text) const {
    for (int r = 1; r <= 25; ++r)
      if (row(r).find(text) != std::string::npos) return true;
    return false;
  }
  bool here(const std::string& name) const { return std::filesystem::exists(work / name); }
  void expect_report(int label) {
    const std::string report = " ERROR CODE  61  AT LINE  " + std::to_string(label) + " ";
    EXPECT_TRUE(screen_has(report)) << report;
    EXPECT_FALSE(w.port_open);
  }

  std::filesystem::path work;  // the current folder, where the files go
  std::optional<SmallTmpfs> tmpfs;
};

TEST_P(FullDiskTest, DownloadAcknowledgesNothingThatIsNotOnTheDisk) {
  YappSenderPeer::Options o;
  o.data = file_data(kTooMuch);
  YappSenderPeer peer(w, o);
  w.type("YAPPD\rSEND NOTE.TXT\r");
  run_main_loop();
  expect_report(775);
  EXPECT_EQ(peer.rf, 1);  // the data came
  EXPECT_EQ(peer.af, 0);
  EXPECT_EQ(peer.at, 0);
  EXPECT_EQ(w.sent.find(yapp::packet_af()), std::string::npos);
  EXPECT_FALSE(here("NOTE.TXT"));
  EXPECT_TRUE(here("TEMPYAPP.YAP"));
}

TEST_P(FullDiskTest, RecordingIsNeverClosedUnderItsNameWhenTheDiskCannotKeepIt) {
  w.type("SAVE\rLOG.TXT\r\r\r");
  w.tnc_sends_at(SimPlatform::sec(1), file_data(kTooMuch) + "\r");  // the report on a row of its own
  w.key_at(SimPlatform::sec(3), "\x02");
  run_main_loop();
  // The writes fail at the wait after the bytes came; a disk that took them
  // fails the sync after CTRL-B.
  expect_report(GetParam() == Disk::Losing ? 2550 : 2535);
  EXPECT_FALSE(screen_has("[ Save session closed ]"));
  EXPECT_FALSE(here("LOG.TXT"));
  EXPECT_TRUE(here("TEMP.FIL"));
}

TEST_P(FullDiskTest, SavedBufferThatTheDiskCannotKeepIsReported) {
  std::string text;
  while (text.size() < 32000) text += std::string(79, 'b') + "\r";
  set_buffer(text);
  w.type("\tS");
  run_main_loop();
  expect_report(701);
}

INSTANTIATE_TEST_SUITE_P(Disks, FullDiskTest, ::testing::Values(Disk::Full, Disk::Losing, Disk::Tmpfs),
                         [](const ::testing::TestParamInfo<Disk>& i) {
                           switch (i.param) {
                             case Disk::Full:
                               return "FullStandIn";
                             case Disk::Losing:
                               return "LosingStandIn";
                             case Disk::Tmpfs:
                               return "Tmpfs";
                           }
                           return "";
                         });

// Writes that fit the files' buffer succeed on a disk without room; the
// write-out fails with 61, at the latest in the sync, and goes on failing.
void expect_full_at_sync(Files& f, const std::filesystem::path& name) {
  f.open(7, name.string(), Files::Mode::Output);
  f.write(7, file_data(kTooMuch));
  try {
    f.sync(7);
    ADD_FAILURE() << "the sync took " << kTooMuch << " bytes";
  } catch (const KError& e) {
    EXPECT_EQ(e.code, err::kDiskFull);
    EXPECT_EQ(e.failed, "cannot write " + name.string());
    EXPECT_EQ(e.reason, std::strerror(ENOSPC));
  }
  EXPECT_LT(std::filesystem::file_size(name), kTooMuch);
  EXPECT_THROW(f.close(7), KError);  // what is left still cannot go out
  EXPECT_FALSE(f.is_open(7));
  std::filesystem::remove(name);
}

TEST(FilesOnAFullDisk, TmpfsFailsTheSyncWithDiskFull) {
  const kit::TempDir scratch("kestav-tmpfs-");
  SmallTmpfs tmpfs(scratch.path() / "disk");
  if (!tmpfs.mounted()) GTEST_SKIP() << tmpfs.skip_reason();
  Files f;
  expect_full_at_sync(f, scratch.path() / "disk" / "FULL.DAT");
}

// The stand-in behaves as the tmpfs does.
TEST(FilesOnAFullDisk, StandInFailsTheSyncWithDiskFull) {
  Files f;
  f.set_disk_fault(Files::DiskFault{.room = 1000});
  const kit::TempDir scratch("kestav-full-");
  expect_full_at_sync(f, scratch.path() / "FULL.DAT");
}

// A disk that took the writes and then cannot keep them fails the sync
// alone, with the file's name and the system's reason.
TEST(FilesOnAFullDisk, FailedSyncNamesTheFileAndTheReason) {
  const kit::TempDir scratch("kestav-losing-");
  const std::filesystem::path name = scratch.path() / "LOSING.DAT";
  Files f;
  f.set_disk_fault(Files::DiskFault{.sync_errno = EIO});
  f.open(7, name.string(), Files::Mode::Output);
  f.write(7, "x");
  try {
    f.sync(7);
    ADD_FAILURE() << "the sync did not fail";
  } catch (const KError& e) {
    EXPECT_EQ(e.code, code_from_errno(EIO));
    EXPECT_EQ(e.failed, "cannot write " + name.string());
    EXPECT_EQ(e.reason, std::strerror(EIO));
  }
  f.close(7);
  std::filesystem::remove(name);
}

// A device that keeps nothing has nothing to sync.
TEST(FilesOnAFullDisk, SyncOfADeviceIsNoError) {
  Files f;
  f.open(7, "/dev/null", Files::Mode::Output);
  f.write(7, "x");
  EXPECT_NO_THROW(f.sync(7));
  f.close(7);
}

}  // namespace
}  // namespace kestav::testing
