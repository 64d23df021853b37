#include "kivo/runtime/kivo_service_threads.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kivo/runtime/kivo_async.h"
#include "kivo/runtime/kivo_registry.h"
#include "kivo/runtime/kivo_sound_tracks.h"
#include "kivo/runtime/testing/kivo_test_image.h"
#include "platform/atomics.h"
#include "platform/testing/test_temp_folder.h"
#include "platform/testing/test_thread_names.h"

namespace {

std::vector<uint8_t> MakeVideo() {
  std::vector<KivoTestFrame> frames(3, KivoTestFrame{{1, 2, 3, 4}, true});
  return KivoTestMakeImage({}, frames);
}

class KivoServiceThreads : public ::testing::Test {
 protected:
  void SetUp() override { folder.Write("film.kv2", std::string(image.begin(), image.end())); }
  HKIVO OpenByName(uint32_t flags) {
    HKIVO h = KivoOpen(path.c_str(), flags);
    EXPECT_NE(h, nullptr) << KivoLastError();
    return h;
  }
  HKIVO OpenImage(uint32_t flags = 0) {
    HKIVO h = KivoOpen(image.data(), KIVO_OPEN_MEMORY_IMAGE | flags, image.size());
    EXPECT_NE(h, nullptr) << KivoLastError();
    return h;
  }
  std::vector<uint8_t> image = MakeVideo();
  TestTempFolder folder;
  std::string path = folder.Name("film.kv2");
};

TEST_F(KivoServiceThreads, ReadAheadThreadLivesFromTheFirstToTheLastHandle) {
  ASSERT_TRUE(NamedThreadsBecome("Kivo IO", 0));
  HKIVO a = OpenByName(0);
  EXPECT_EQ(a->io.threadReads, 1u);
  EXPECT_EQ(a->flags & KIVO_OPEN_NO_IO_THREAD, 0u);
  EXPECT_TRUE(NamedThreadsBecome("Kivo IO", 1));
  HKIVO b = OpenByName(KIVO_OPEN_NO_FILL);
  EXPECT_TRUE(NamedThreadsBecome("Kivo IO", 1)) << "one thread serves every handle";
  KivoClose(a);
  EXPECT_TRUE(NamedThreadsBecome("Kivo IO", 1));
  KivoClose(b);
  EXPECT_TRUE(NamedThreadsBecome("Kivo IO", 0));
  // The next open starts it again.
  a = OpenByName(0);
  EXPECT_TRUE(NamedThreadsBecome("Kivo IO", 1));
  KivoClose(a);
  EXPECT_TRUE(NamedThreadsBecome("Kivo IO", 0));
  // A handle opened to keep the service threads leaves it running after its close; the next last
  // user that does not keep it stops it.
  a = OpenByName(KIVO_OPEN_KEEP_SERVICE_THREADS);
  KivoClose(a);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(NamedThreadsBecome("Kivo IO", 1));
  a = OpenByName(0);
  KivoClose(a);
  EXPECT_TRUE(NamedThreadsBecome("Kivo IO", 0));
}

TEST_F(KivoServiceThreads, DataInMemoryOrReadOnTheCallerStartsNoThread) {
  struct Case {
    const char* what;
    std::function<HKIVO()> open;
  } cases[] = {
      {"memory image", [&] { return OpenImage(); }},
      {"preload", [&] { return OpenByName(KIVO_OPEN_PRELOAD); }},
      {"no IO thread", [&] { return OpenByName(KIVO_OPEN_NO_IO_THREAD); }},
      {"header only", [&] { return OpenByName(KIVO_OPEN_HEADER_ONLY); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HKIVO h = c.open();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->io.threadReads, 0u);
    EXPECT_NE(h->flags & KIVO_OPEN_NO_IO_THREAD, 0u);
    EXPECT_TRUE(NamedThreadsBecome("Kivo IO", 0));
    KivoClose(h);
  }
}

TEST_F(KivoServiceThreads, AFullRegistryLetsTheReadAheadThreadGo) {
  std::vector<HKIVO> handles;
  for (uint32_t i = 0; i < KivoRegistrySlots; ++i) handles.push_back(OpenImage());
  EXPECT_EQ(KivoOpen(path.c_str(), 0), nullptr);
  EXPECT_STREQ(KivoLastError(), "Too many open Kivos.");
  EXPECT_TRUE(NamedThreadsBecome("Kivo IO", 0));
  for (HKIVO h : handles) KivoClose(h);
}

// "Kivo Snd" with a stand-in body: sleeps until woken and leaves when told to stop, taking the sound
// lock around each round as the mixer's passes do.
std::atomic<int> soundRounds;
void StandInSoundBody() {
  const uint32_t* stop = KivoServiceThreadStopFlag(KIVO_SERVICE_SOUND);
  for (;;) {
    KivoServiceThreadSleep(KIVO_SERVICE_SOUND, 50);
    KivoSoundLock();
    const bool leave = qxAtomicLoad32(stop);
    if (!leave) ++soundRounds;
    KivoSoundUnlock();
    if (leave) return;
  }
}

TEST_F(KivoServiceThreads, SoundThreadStartsReleasesAndIsWaitedForTheSameWay) {
  HKIVO a = OpenImage(), b = OpenImage(), kept = OpenImage(KIVO_OPEN_KEEP_SERVICE_THREADS);
  // Without a body there is nothing to run.
  KivoSetSoundThreadBody(nullptr);
  EXPECT_EQ(KivoServiceThreadStart(KIVO_SERVICE_SOUND, a), 0);
  EXPECT_TRUE(NamedThreadsBecome("Kivo Snd", 0));
  KivoSetSoundThreadBody(StandInSoundBody);
  EXPECT_EQ(KivoServiceThreadStart(KIVO_SERVICE_SOUND, a), 1);
  EXPECT_EQ(KivoServiceThreadStart(KIVO_SERVICE_SOUND, a), 1) << "a handle is one user";
  EXPECT_EQ(KivoServiceThreadStart(KIVO_SERVICE_SOUND, b), 1);
  EXPECT_TRUE(NamedThreadsBecome("Kivo Snd", 1));
  const int before = soundRounds;
  KivoServiceThreadWake(KIVO_SERVICE_SOUND);
  for (int i = 0; i < 5000 && soundRounds == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GT(soundRounds, before);
  KivoClose(a);
  EXPECT_TRUE(NamedThreadsBecome("Kivo Snd", 1));
  KivoClose(b);
  EXPECT_TRUE(NamedThreadsBecome("Kivo Snd", 0));
  // Started again for a later user, kept past its close, stopped by the next last user.
  EXPECT_EQ(KivoServiceThreadStart(KIVO_SERVICE_SOUND, kept), 1);
  EXPECT_TRUE(NamedThreadsBecome("Kivo Snd", 1));
  KivoClose(kept);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(NamedThreadsBecome("Kivo Snd", 1));
  a = OpenImage();
  EXPECT_EQ(KivoServiceThreadStart(KIVO_SERVICE_SOUND, a), 1);
  KivoClose(a);
  EXPECT_TRUE(NamedThreadsBecome("Kivo Snd", 0));
  KivoSetSoundThreadBody(KivoSoundThreadBody);
}

// The nice value of the process's thread of that name, from its status line; INT32_MIN when none.
int NiceOfThreadNamed(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::string comm, stat;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm != name) continue;
    std::getline(std::ifstream(task.path() / "stat"), stat);
    // After the name in parentheses: state, then 15 more fields, then the nice value.
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string field;
    for (int i = 0; i < 17; ++i) fields >> field;
    return std::stoi(field);
  }
  return INT32_MIN;
}

TEST_F(KivoServiceThreads, ServiceThreadsRunAboveNormalPriorityWhereTheProcessMayRaiseIt) {
  errno = 0;
  if (getpriority(PRIO_PROCESS, 0) != 0 || errno) GTEST_SKIP() << "the test process does not run at nice 0";
  // What a thread of this process may raise itself to (the privilege, or the nice limit, decides).
  auto mayRaiseTo = [](int nice) {
    bool raised = false;
    std::thread([&] { raised = setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), nice) == 0; }).join();
    return raised;
  };
  KivoSetSoundThreadBody(StandInSoundBody);
  HKIVO h = OpenByName(0);
  ASSERT_EQ(KivoServiceThreadStart(KIVO_SERVICE_SOUND, h), 1);
  ASSERT_TRUE(NamedThreadsBecome("Kivo IO", 1));
  ASSERT_TRUE(NamedThreadsBecome("Kivo Snd", 1));
  // A thread names itself before it runs its body, and takes its priority before it names itself.
  EXPECT_EQ(NiceOfThreadNamed("Kivo IO"), mayRaiseTo(-5) ? -5 : 0);
  EXPECT_EQ(NiceOfThreadNamed("Kivo Snd"), mayRaiseTo(-10) ? -10 : 0) << "a step above the read-ahead";
  KivoClose(h);
  EXPECT_TRUE(NamedThreadsBecome("Kivo Snd", 0));
  KivoSetSoundThreadBody(KivoSoundThreadBody);
}

TEST(KivoAsyncThreadNames, DecodeThreadsAreNamedByTheirIndex) {
  const uint32_t threads[] = {0, 63};
  for (uint32_t n : threads) ASSERT_EQ(KivoStartAsyncThread(n, 0), 1) << KivoLastError();
  EXPECT_TRUE(NamedThreadsBecome("KivoT00", 1));
  EXPECT_TRUE(NamedThreadsBecome("KivoT63", 1));
  EXPECT_EQ(KivoStopAsyncThreads(threads, 2), 1);
  EXPECT_TRUE(NamedThreadsBecome("KivoT00", 0));
  EXPECT_TRUE(NamedThreadsBecome("KivoT63", 0));
  EXPECT_EQ(KivoStopAsyncThreads(threads, 2), 0);
}

}  // namespace
