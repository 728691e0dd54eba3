/*
 * Keeps the exit and page-recovery state that desktop shells share. Once request_exit or
 * desktop_gone sets exiting_, further exit requests and page failures change nothing.
 */
#include "shell/common/shell_base.h"

#include <utility>

namespace velto {

void ShellBase::request_exit(int code) {
    if (exiting_) return;
    exiting_ = true;
    exit_code_ = code;
    quit_event_loop();
}

StepError ShellBase::setup_tray() {
    auto tray = make_tray();
    if (!tray) return std::move(tray).error();
    tray_ = std::move(tray).value();
    return std::nullopt;
}

void ShellBase::exit_cleanup() {
    tray_.reset();
    hide_main_window();
    release_view();
}

void ShellBase::desktop_gone() {
    exiting_ = true;
    app_->end_session(exit_session_bound);
    end_process(0);
}

void ShellBase::page_replaced() {
    if (auto bridge = page_bridge_.lock()) bridge->page_replaced();
}

bool ShellBase::page_process_gone() {
    if (exiting_) return false;
    // Comes before the reload check, so a second crash without a page call between still ends the
    // listening.
    app_->end_listening();
    if (reloading_after_crash_) return false;
    reloading_after_crash_ = true;
    return true;
}

bool ShellBase::page_unresponsive() {
    // With a limit of 3, two reports only count; the third is handled as a crash.
    if (exiting_ || ++unresponsive_reports_ < unresponsive_reports_before_reload) return false;
    unresponsive_reports_ = 0;
    return page_process_gone();
}

}  // namespace velto
