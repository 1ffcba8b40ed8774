/*
 * Plays the person at the drives: a worker thread polls them every 100 ms, saves the files of
 * written discs and inserts another medium, until discs() stops it and returns the collection.
 */
#include "DiscOperator.h"

#include <chrono>
#include <utility>

namespace zaftest {

DiscOperator::DiscOperator(BurnSandbox& sandbox, std::vector<std::string> drives, std::string medium)
    : sandbox_(sandbox), drives_(std::move(drives)), medium_(std::move(medium)), worker_([this] { run(); }) {}

DiscOperator::~DiscOperator() {
    discs();
}

std::vector<FileTree> DiscOperator::discs() {
    stop_ = true;
    if (worker_.joinable()) {
        // Once joined, the worker no longer touches taken_, and a last pass here catches discs
        // finished since its final look.
        worker_.join();
        takeWrittenDiscs();
    }
    return taken_;
}

void DiscOperator::run() {
    while (!stop_) {
        takeWrittenDiscs();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void DiscOperator::takeWrittenDiscs() {
    for (const std::string& drive : drives_) {
        if (sandbox_.kitStatus(drive, "tray") != "open" || sandbox_.kitStatus(drive, "state") == "blank")
            continue;
        taken_.push_back(sandbox_.discFiles(drive));
        sandbox_.kit({"take", drive});
        sandbox_.kit({"insert", drive, medium_});
    }
}

}  // namespace zaftest
