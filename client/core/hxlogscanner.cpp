/*
 * Scans log bytes fed in pieces, splitting on '\n' and keeping only absolute offsets and the first
 * bytes of a line that crosses a piece boundary. A line that lies wholly in one piece is checked
 * where it lies. A split line collects up to kPrefixSize bytes in prefix_ until its '\n' arrives.
 * EndLine measures the line from lineStart_, tests its leading time against the range and records
 * a Span. Feed calls share fed_, lineStart_, prefix_ and lastWasCarriageReturn_, and Finish must
 * follow the last Feed to end an unterminated last line.
 */
#include "hxlogscanner.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t kTimeSize = 19; // "yyyy-MM-dd hh:mm:ss"
constexpr char kFieldEnd = ',';

// Two decimal digits; false for anything else. Called for every log line.
bool TwoDigits(const char *text, int *value)
{
    constexpr unsigned kBase = 10;
    // Unsigned subtraction makes a byte below '0' wrap to a huge value, so one comparison against
    // 10 rejects bytes on both sides of the digits.
    const unsigned tens = static_cast<unsigned char>(text[0]) - '0';
    const unsigned ones = static_cast<unsigned char>(text[1]) - '0';
    if (tens >= kBase || ones >= kBase) {
        return false;
    }
    *value = static_cast<int>(tens * kBase + ones);
    return true;
}

bool IsLeapYear(int year)
{
    // Gregorian rule: 1900 is not a leap year and 2000 is.
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month must lie in 1..12. ParseTime checks the range before it calls this.
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

} // namespace

HXLogScanner::HXLogScanner(std::uint64_t fromKey, std::uint64_t toKey)
    : fromKey_(fromKey), toKey_(toKey)
{
}

void HXLogScanner::Feed(const char *data, std::size_t size)
{
    std::size_t at = 0;
    while (at < size) {
        const void *found = std::memchr(data + at, '\n', size - at);
        const std::size_t end =
            found != nullptr ? static_cast<std::size_t>(static_cast<const char *>(found) - data)
                             : size;
        // prefixSize_ is nonzero only while a line begun in an earlier piece is still open. The
        // end passed on is the absolute offset of the '\n': with fed_ 100 and '\n' at index 30, it
        // is 130.
        if (found != nullptr && prefixSize_ == 0) {
            // The whole line lies in this piece: read where it is.
            EndLine(data + at, end - at, fed_ + static_cast<std::int64_t>(end),
                    end > at && data[end - 1] == '\r');
            at = end + 1;
            continue;
        }
        if (prefixSize_ < kPrefixSize) {
            // Only the first kPrefixSize bytes of a long line are kept. Its length comes from
            // offsets, not from the copy.
            const std::size_t take = std::min(kPrefixSize - prefixSize_, end - at);
            std::memcpy(prefix_ + prefixSize_, data + at, take);
            prefixSize_ += take;
        }
        if (found == nullptr) {
            // Remembered for a '\r' that ends one piece when its '\n' opens the next. size is
            // positive here because at < size.
            lastWasCarriageReturn_ = data[size - 1] == '\r';
            break;
        }
        // The byte before the line end may have come with the previous piece.
        const bool carriageReturn = end > at ? data[end - 1] == '\r' : lastWasCarriageReturn_;
        EndLine(prefix_, prefixSize_, fed_ + static_cast<std::int64_t>(end), carriageReturn);
        at = end + 1;
    }
    // fed_ grows only after the loop, so every end computed above is relative to the start of this
    // piece.
    fed_ += static_cast<std::int64_t>(size);
}

void HXLogScanner::Finish()
{
    // Bytes after the last '\n' form a final line. When the data ended with '\n', lineStart_
    // equals fed_ and nothing is added.
    if (fed_ > lineStart_) {
        EndLine(prefix_, prefixSize_, fed_, lastWasCarriageReturn_);
    }
    lineStart_ = fed_;
}

void HXLogScanner::EndLine(const char *start, std::size_t available, std::int64_t end,
                           bool carriageReturn)
{
    // With lineStart_ 100 and end 130 the line has 30 bytes, or 29 when it ends in "\r\n".
    std::int64_t length = end - lineStart_;
    if (length > 0 && carriageReturn) {
        --length;
    }
    const std::int64_t timeSize = static_cast<std::int64_t>(kTimeSize);
    std::uint64_t key = 0;
    // When length exceeds 19, at least 20 bytes are available, so start[kTimeSize] is readable. A
    // line of exactly the time, with no comma, also counts.
    const bool timed = length >= timeSize && available >= kTimeSize &&
                       ParseTime(start, kTimeSize, &key) &&
                       (length == timeSize || start[kTimeSize] == kFieldEnd);
    if (timed && key >= fromKey_ && key <= toKey_) {
        spans_.push_back(Span{lineStart_, length});
    }
    // The next line starts after the '\n', and its prefix and '\r' state start afresh.
    lineStart_ = end + 1;
    prefixSize_ = 0;
    lastWasCarriageReturn_ = false;
}

bool HXLogScanner::ParseTime(const char *text, std::size_t size, std::uint64_t *key)
{
    if (size != kTimeSize || text[4] != '-' || text[7] != '-' || text[10] != ' ' ||
        text[13] != ':' || text[16] != ':') {
        return false;
    }
    int year = 0;
    int high = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    // The year is read as two pairs: "1999" gives high 19 and year 99, which combine to 1999
    // below.
    if (!TwoDigits(text, &high) || !TwoDigits(text + 2, &year) || !TwoDigits(text + 5, &month) ||
        !TwoDigits(text + 8, &day) || !TwoDigits(text + 11, &hour) ||
        !TwoDigits(text + 14, &minute) || !TwoDigits(text + 17, &second)) {
        return false;
    }
    constexpr int kCentury = 100;
    year += high * kCentury;
    constexpr int kMonths = 12;
    constexpr int kHours = 24;
    constexpr int kSixty = 60;
    // Year 0, month 13, or day 30 in month 2 all fail. The day limit follows DaysInMonth, so a
    // leap day passes only in a leap year.
    if (year < 1 || month < 1 || month > kMonths || day < 1 || day > DaysInMonth(year, month) ||
        hour >= kHours || minute >= kSixty || second >= kSixty) {
        return false;
    }
    *key = TimeKey(year, month, day, hour, minute, second);
    return true;
}

std::uint64_t HXLogScanner::TimeKey(int year, int month, int day, int hour, int minute, int second)
{
    // Every part after the year is below 100 and so fills two decimal places. For example,
    // 1,2,3,4,5,6 gives 10203040506, and keys order as the times do.
    constexpr std::uint64_t kPlace = 100;
    std::uint64_t key = static_cast<std::uint64_t>(year);
    for (int part : {month, day, hour, minute, second}) {
        key = key * kPlace + static_cast<std::uint64_t>(part);
    }
    return key;
}
