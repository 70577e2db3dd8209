// flash: the whole update of each node given. The image is read and checked before
// the port is opened, so that a bad file sends nothing; the update session
// (update/session.h) does the rest over the library, reported here.
#include <iostream>
#include <string>
#include <vector>

#include "app/board_recorder.h"
#include "app/commands.h"
#include "app/gang.h"
#include "app/interrupt.h"
#include "app/library_target.h"
#include "app/serial_image.h"
#include "app/terminal.h"
#include "app/tool_error.h"
#include "app/update_report.h"
#include "image/sha256.h"
#include "plan/blocks.h"
#include "progress/progress.h"
#include "update/session.h"

namespace kova::flash {
namespace {

// The image with what a record tells of its file: the bytes and their SHA-256.
struct LoadedImage {
    Image image;
    std::uint64_t file_size = 0;
    std::string sha256;
};

// A gang's child flashes the bytes its parent checked, or nothing: the file may have
// been replaced since. whole: the file is read whole, for its hash, even without one.
LoadedImage read_image(const ImageSource& source, const std::string& sha256, bool whole) {
    try {
        if (sha256.empty() && !whole) return {load_image(source), 0, {}};
        const std::string content = read_image_file(source.path);
        const std::string hash = sha256_hex(content);
        if (!sha256.empty() && hash != sha256) {
            throw ToolError(kExitImage, source.path +
                                            ": the file changed after the gang run began (its "
                                            "SHA-256 differs); nothing was sent");
        }
        return {parse_image(source, content), content.size(), hash};
    } catch (const ImageError& e) {
        throw ToolError(kExitImage, source.path + ": " + e.what() + "; nothing was sent");
    }
}

ProgressStyle resolved(ProgressStyle style) {
    if (style != ProgressStyle::kAuto) return style;
    return stdout_is_terminal() ? ProgressStyle::kBar : ProgressStyle::kPlain;
}

UpdateSettings settings_of(const FlashCommand& c) {
    return {c.nodes,   *c.link.bitrate, c.new_bitrate, c.link.baud, c.link.timeout, c.block,
            c.retries, c.execute,       c.keep_going,  c.dry_run,   c.size_check,   c.flash_base};
}

class Flasher {
  public:
    Flasher(const FlashCommand& command, Reporter& reporter)
        : Flasher(command, reporter,
                  read_image(command.image, command.image_sha256, !command.record.file.empty())) {}

    int run() {
        report_.announce_image();
        if (!c_.link.by_identity && !c_.link.simulate) recorder_.set_port(c_.link.port);
        const RunEnd end = session_.run();
        if (end.failure) throw ToolError(end.exit_code, report_.last_line());
        return end.exit_code;
    }

  private:
    Flasher(const FlashCommand& command, Reporter& reporter, LoadedImage loaded)
        : c_(command),
          settings_(settings_of(command)),
          image_(board_image(loaded.image, command)),
          blocks_(cut_blocks(image_, command.block)),
          recorder_(command, loaded.file_size, std::move(loaded.sha256)),
          report_({command, image_, blocks_, {}}, reporter,
                  resolved(command.progress) == ProgressStyle::kJson, recorder_),
          target_(command, image_, hooks()),
          session_(settings_, image_, blocks_, target_, report_) {}

    TargetHooks hooks() {
        const bool counted = resolved(c_.progress) == ProgressStyle::kBar;
        return {[this, verbose = library_lines(c_.link)](std::string_view line) {
                    report_.library_line(line, session_.snapshot());
                    if (!report_.json() && verbose) verbose(line);
                },
                [this] { opened(); }, [this] { abandoned(); }, counted};
    }

    void opened() {
        recorder_.set_port(target_.port());
        report_.set_adapter(target_.name());
    }

    // The last word when Ctrl-C abandons a call: the process ends right after.
    void abandoned() {
        const int exit_code = interrupt_exit_code();
        report_.failed(session_.stopped(exit_code));
        std::cerr << "kova-flash: " << report_.last_line() << std::endl;
        report_.node_ended(session_.end_of_node(exit_code));
    }

    const FlashCommand& c_;
    const UpdateSettings settings_;
    const Image image_;
    const std::vector<Block> blocks_;
    BoardRecorder recorder_;
    UpdateReport report_;
    LibraryTarget target_;
    UpdateSession session_;
};

}  // namespace

int run(const FlashCommand& command) {
    catch_interrupt();
    const ProgressStyle style = resolved(command.progress);
    const auto reporter = make_reporter(style, std::cout, terminal_columns);
    try {
        if (command.gang_ports.size() > 1) return run_gang(command, style);
        return Flasher(command, *reporter).run();
    } catch (const ToolError& e) {
        end_report(*reporter, e.exit_code(), e.what());
        throw;
    } catch (const std::exception& e) {
        end_report(*reporter, kExitFailed, std::string(e.what()) + "; please report this");
        throw;
    }
}

}  // namespace kova::flash
