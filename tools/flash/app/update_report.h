// The flash command's listener to an update session: each step and failure worded
// and handed to the reporter (bar, plain lines or JSON), and each node's record.
#pragma once

#include <string>
#include <string_view>

#include "app/board_recorder.h"
#include "app/reply_notes.h"
#include "app/update_text.h"
#include "progress/progress.h"
#include "update/steps.h"

namespace kova::flash {

class UpdateReport : public UpdateListener {
  public:
    // json: the library's own lines go to the reporter too.
    UpdateReport(UpdateScene scene, Reporter& reporter, bool json, BoardRecorder& recorder);

    void step(const Step& step) override;
    void failed(const Failure& failure) override;
    std::string node_ended(const NodeEnd& end) override;

    // Before the port opens: the image and its blocks.
    void announce_image();
    // One of the library's own lines: its replies noted, and in JSON told.
    void library_line(std::string_view line, const Snapshot& at);
    bool json() const { return json_; }
    // The line of the last failure reported.
    const std::string& last_line() const { return last_line_; }
    void set_adapter(std::string name) { scene_.adapter = std::move(name); }

  private:
    Event event(std::string_view phase, const Snapshot& at) const;
    Event block_event(const Snapshot& at, std::string_view result) const;
    void say(std::string_view phase, const Snapshot& at, std::string text, JsonLine extra = {});
    void report_plan(const Snapshot& at);
    void summarize(const Step& done);
    void report_nodes(const Step& nodes);

    UpdateScene scene_;
    Reporter& reporter_;
    const bool json_;
    BoardRecorder& recorder_;
    ReplyNotes replies_;     // copies and late replies the library told of
    std::string last_line_;  // of the last failure
};

}  // namespace kova::flash
