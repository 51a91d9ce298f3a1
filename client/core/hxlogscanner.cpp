#include "hxlogscanner.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t kTimeSize = 19; // "yyyy-MM-dd hh:mm:ss"
constexpr char kTimeShape[] = "dddd-dd-dd dd:dd:dd";
constexpr char kFieldEnd = ',';

int Number(const char *text, std::size_t size)
{
    int value = 0;
    for (std::size_t i = 0; i < size; ++i) {
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool IsLeapYear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month)
{
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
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
        if (prefixSize_ < kPrefixSize) {
            const std::size_t take = std::min(kPrefixSize - prefixSize_, end - at);
            std::memcpy(prefix_ + prefixSize_, data + at, take);
            prefixSize_ += take;
        }
        if (found == nullptr) {
            break;
        }
        // The byte before the line end may have come with the previous piece.
        lastWasCarriageReturn_ = end > at ? data[end - 1] == '\r' : lastWasCarriageReturn_;
        EndLine(fed_ + static_cast<std::int64_t>(end));
        at = end + 1;
    }
    if (at < size) {
        lastWasCarriageReturn_ = data[size - 1] == '\r';
    }
    fed_ += static_cast<std::int64_t>(size);
}

void HXLogScanner::Finish()
{
    if (fed_ > lineStart_) {
        EndLine(fed_);
    }
    lineStart_ = fed_;
}

void HXLogScanner::EndLine(std::int64_t end)
{
    std::int64_t length = end - lineStart_;
    if (length > 0 && lastWasCarriageReturn_) {
        --length;
    }
    const std::int64_t timeSize = static_cast<std::int64_t>(kTimeSize);
    std::uint64_t key = 0;
    const bool timed = length >= timeSize && ParseTime(prefix_, kTimeSize, &key) &&
                       (length == timeSize || prefix_[kTimeSize] == kFieldEnd);
    if (timed && key >= fromKey_ && key <= toKey_) {
        spans_.push_back(Span{lineStart_, length});
    }
    lineStart_ = end + 1;
    prefixSize_ = 0;
    lastWasCarriageReturn_ = false;
}

bool HXLogScanner::ParseTime(const char *text, std::size_t size, std::uint64_t *key)
{
    if (size != kTimeSize) {
        return false;
    }
    for (std::size_t i = 0; i < kTimeSize; ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kTimeShape[i] == 'd' ? !digit : text[i] != kTimeShape[i]) {
            return false;
        }
    }
    const int year = Number(text, 4);
    const int month = Number(text + 5, 2);
    const int day = Number(text + 8, 2);
    const int hour = Number(text + 11, 2);
    const int minute = Number(text + 14, 2);
    const int second = Number(text + 17, 2);
    constexpr int kMonths = 12;
    constexpr int kHours = 24;
    constexpr int kSixty = 60;
    if (year < 1 || month < 1 || month > kMonths || day < 1 || day > DaysInMonth(year, month) ||
        hour >= kHours || minute >= kSixty || second >= kSixty) {
        return false;
    }
    *key = TimeKey(year, month, day, hour, minute, second);
    return true;
}

std::uint64_t HXLogScanner::TimeKey(int year, int month, int day, int hour, int minute, int second)
{
    constexpr std::uint64_t kPlace = 100;
    std::uint64_t key = static_cast<std::uint64_t>(year);
    for (int part : {month, day, hour, minute, second}) {
        key = key * kPlace + static_cast<std::uint64_t>(part);
    }
    return key;
}
