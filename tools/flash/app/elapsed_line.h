// A line on a terminal that counts the seconds of a long wait ("node 1 erasing: 4 s"),
// redrawn each second on standard error from a thread of its own: standard output is
// the library's while one of its calls runs. Cleared when it goes.
#pragma once

#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

namespace kova::flash {

class ElapsedLine {
  public:
    ElapsedLine(std::string what, std::ostream& out);
    ~ElapsedLine();
    ElapsedLine(const ElapsedLine&) = delete;
    ElapsedLine& operator=(const ElapsedLine&) = delete;

    // A whole line of its own above the count, which is drawn again below it.
    void note(const std::string& line);

  private:
    void count();
    void draw(unsigned seconds);

    const std::string what_;
    std::ostream& out_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    bool drawn_ = false;
    unsigned seconds_ = 0;
    std::thread thread_;
};

}  // namespace kova::flash
