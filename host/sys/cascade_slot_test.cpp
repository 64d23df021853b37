#include "host/sys/cascade_slot.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

namespace {

// A kind of this test process's own, so that windows of other tests hold none of its slots.
std::string Kind() { return "test" + std::to_string(getpid()); }

TEST(CascadeSlot, TheLowestFreeSlotAcrossProcessesFreedWhenItsHolderEnds) {
  const std::string kind = Kind();
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t child = fork();
  if (child == 0) {
    SysCascadeSlot held = SysTakeCascadeSlot(kind.c_str());
    char byte = char(held.index);
    if (write(ready[1], &byte, 1) != 1) _exit(2);
    // Holds its slot until the parent has looked, then ends without letting it go.
    if (read(done[0], &byte, 1) < 0) _exit(3);
    _exit(0);
  }
  char childIndex = -1;
  ASSERT_EQ(read(ready[0], &childIndex, 1), 1);
  EXPECT_EQ(childIndex, 0);
  SysCascadeSlot second = SysTakeCascadeSlot(kind.c_str());
  SysCascadeSlot third = SysTakeCascadeSlot(kind.c_str());
  EXPECT_EQ(second.index, 1);
  EXPECT_EQ(third.index, 2);
  // Another kind has slots of its own.
  SysCascadeSlot other = SysTakeCascadeSlot((kind + "b").c_str());
  EXPECT_EQ(other.index, 0);
  SysReleaseCascadeSlot(&other);

  char byte = 0;
  ASSERT_EQ(write(done[1], &byte, 1), 1);
  int status = -1;
  waitpid(child, &status, 0);
  EXPECT_EQ(status, 0);
  SysCascadeSlot again = SysTakeCascadeSlot(kind.c_str());
  EXPECT_EQ(again.index, 0) << "the ended holder's slot";
  SysReleaseCascadeSlot(&second);
  SysCascadeSlot reused = SysTakeCascadeSlot(kind.c_str());
  EXPECT_EQ(reused.index, 1);
  for (SysCascadeSlot* slot : {&third, &again, &reused}) SysReleaseCascadeSlot(slot);
  EXPECT_EQ(reused.fd, -1);
  SysReleaseCascadeSlot(&reused);  // nothing held: nothing happens
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

}  // namespace
