/*
 * Keeps refusal lines to one per second: Note writes at once when nothing is held and the second
 * has passed, and otherwise counts; Flush writes that count later.
 */
#include "refusal_log.h"

void RefusalLog::Note(const std::string &what, Clock::time_point now)
{
    if (held_ == 0 && (!wrote_ || now - last_line_ >= kPeriod)) {
        write_("refused " + what);
        last_line_ = now;
        wrote_ = true;
        return;
    }
    ++held_;
    last_ = what;
}

void RefusalLog::Flush(Clock::time_point now)
{
    // Nothing is written until a full period has passed since the last line.
    if (held_ == 0 || now - last_line_ < kPeriod) {
        return;
    }
    write_("refused " + std::to_string(held_) + (held_ == 1 ? " more caller" : " more callers") +
           " in the last second, the last " + last_);
    last_line_ = now;
    held_ = 0;
}
