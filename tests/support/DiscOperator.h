// The person at the writers during a job of several copies: takes each written disc out of an
// opened tray, keeps what it holds, and puts a fresh medium in. Which writer burns how many copies
// depends on timing (a fast writer takes the next copy), so a test of copies reads the discs taken
// here rather than the drives.
//
// Threads: the operator works on a thread of its own from construction to discs(); discs() and the
// destructor are for the thread that made it.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "BurnSandbox.h"

namespace zaftest {

class DiscOperator {
  public:
    DiscOperator(BurnSandbox& sandbox, std::vector<std::string> drives, std::string medium);
    ~DiscOperator();
    DiscOperator(const DiscOperator&) = delete;
    DiscOperator& operator=(const DiscOperator&) = delete;

    // Stops watching and gives every disc taken, the last ones too, which came out as the job ended.
    std::vector<FileTree> discs();

  private:
    void run();
    void takeWrittenDiscs();

    BurnSandbox& sandbox_;
    std::vector<std::string> drives_;
    std::string medium_;
    std::atomic<bool> stop_{false};
    std::vector<FileTree> taken_;
    std::thread worker_;
};

}  // namespace zaftest
