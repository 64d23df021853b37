// Tests only: whether a folder can take the files of several GiB that the writers' size tests make,
// written mostly as holes, so that little real data reaches the disk.
#pragma once

#include <string>

// Empty when the folder's file system keeps holes, lets a file grow to `bytes` and has some room for
// the real data; otherwise why not, for the test's skip message.
std::string HostTestSparseRoom(const std::string& folder, unsigned long long bytes);
