#ifndef HXLOGSCANNER_H
#define HXLOGSCANNER_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Finds the lines of a client log whose time lies within a range, from the
// file's bytes fed in pieces of any size, so that a file of any length is
// searched with one small buffer.
//
// A line's time is its text before the first ',', which must be exactly a
// time written "yyyy-MM-dd hh:mm:ss" (log4cpp writes "%d" as that time, a
// comma and the milliseconds). Lines without such a time are skipped, as are
// continuation lines of multi-line records.
class HXLogScanner {
public:
    // Where a kept line lies in the fed bytes: its first byte and its length
    // without the line end ("\n", or "\r\n").
    struct Span {
        std::int64_t offset;
        std::int64_t length;
    };

    // A wall-clock time as a number that orders as the times do:
    // yyyyMMddhhmmss. Both ends of the range are included.
    HXLogScanner(std::uint64_t fromKey, std::uint64_t toKey);

    void Feed(const char *data, std::size_t size);
    // Ends the last line when the bytes did not end with a line end.
    void Finish();

    const std::vector<Span> &Spans() const { return spans_; }
    std::vector<Span> TakeSpans() { return std::move(spans_); }

    // The key of a time written "yyyy-MM-dd hh:mm:ss" (exactly 19
    // characters, a real date and time); false for anything else.
    static bool ParseTime(const char *text, std::size_t size, std::uint64_t *key);
    static std::uint64_t TimeKey(int year, int month, int day, int hour, int minute, int second);

private:
    // The time, the comma after it and one byte more than a line can need.
    static constexpr std::size_t kPrefixSize = 20;

    // Ends the line that ends at byte `end` of the fed bytes; `start` holds
    // its first `available` bytes (at least its time when it has one).
    void EndLine(const char *start, std::size_t available, std::int64_t end, bool carriageReturn);

    const std::uint64_t fromKey_;
    const std::uint64_t toKey_;
    std::int64_t fed_ = 0;
    std::int64_t lineStart_ = 0;
    char prefix_[kPrefixSize] = {};
    std::size_t prefixSize_ = 0;
    bool lastWasCarriageReturn_ = false;
    std::vector<Span> spans_;
};

#endif // HXLOGSCANNER_H
