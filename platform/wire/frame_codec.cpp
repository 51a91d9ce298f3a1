/*
 * Writes length-prefixed frames and cuts an incoming byte stream back into them, optionally
 * charging the memory held by unfinished frames to a shared budget. A caller passes arriving bytes
 * to FrameReader::Append and then calls Next until it returns kNeedMore. Reserve takes any buffer
 * growth from the FrameBudget before it happens, and Release returns the whole charge once the
 * buffer is emptied or the reader fails. FrameBudget::Take and Give only move one atomic counter,
 * so readers on different threads can share one budget.
 */
#include "frame_codec.h"

#include <algorithm>
#include <cstdint>

namespace hxwire {

std::string EncodeFrame(const std::string &payload)
{
    // The length goes out most significant byte first: a 300-byte payload gets the header 00 00 01
    // 2C.
    const uint32_t size = static_cast<uint32_t>(payload.size());
    std::string frame;
    frame.reserve(kFrameHeaderSize + payload.size());
    frame.push_back(static_cast<char>((size >> 24) & 0xFF));
    frame.push_back(static_cast<char>((size >> 16) & 0xFF));
    frame.push_back(static_cast<char>((size >> 8) & 0xFF));
    frame.push_back(static_cast<char>(size & 0xFF));
    frame += payload;
    return frame;
}

bool FrameBudget::Take(size_t bytes)
{
    size_t used = used_.load();
    do {
        // When the exchange fails, compare_exchange_weak reloads `used` with the current count, so
        // the limit is checked again against what other readers took meanwhile. With limit 100 and
        // 90 used, taking 20 returns false and leaves the count unchanged.
        if (used + bytes > limit_) {
            return false;
        }
    } while (!used_.compare_exchange_weak(used, used + bytes));
    return true;
}

bool FrameReader::Reserve(size_t needed)
{
    if (needed <= buffer_.capacity()) {
        return true;
    }
    // Grows by doubling, but never past one largest frame and its header,
    // so that memory follows the bytes that arrived.
    const size_t largest = max_payload_ + kFrameHeaderSize;
    // With a large limit, a capacity of 1000 and 1500 needed give max(1500, min(2000, largest)) =
    // 2000. A first request of 10 on an empty buffer gives exactly 10.
    const size_t capacity = std::max(needed, std::min(2 * buffer_.capacity(), largest));
    if (budget_ != nullptr) {
        if (capacity > charged_ && !budget_->Take(capacity - charged_)) {
            return false;
        }
        charged_ = std::max(charged_, capacity);
    }
    buffer_.reserve(capacity);
    return true;
}

void FrameReader::Release()
{
    // Swapping with an empty string frees the storage, which clear() would keep.
    std::string().swap(buffer_);
    offset_ = 0;
    if (budget_ != nullptr) {
        budget_->Give(charged_);
    }
    charged_ = 0;
}

void FrameReader::Append(const char *data, size_t size)
{
    if (!error_.empty()) {
        return;
    }
    // Drop what was consumed before growing, so the buffer holds at most one
    // partial frame plus what just arrived.
    if (offset_ > 0) {
        buffer_.erase(0, offset_);
        offset_ = 0;
    }
    if (!Reserve(buffer_.size() + size)) {
        error_ = "no memory left for unfinished frames";
        Release();
        return;
    }
    buffer_.append(data, size);
}

FrameReader::Result FrameReader::Next(std::string *payload)
{
    if (!error_.empty()) {
        return Result::kError;
    }
    const size_t available = buffer_.size() - offset_;
    if (available < kFrameHeaderSize) {
        return Result::kNeedMore;
    }
    const auto *head = reinterpret_cast<const unsigned char *>(buffer_.data() + offset_);
    const size_t size = (static_cast<size_t>(head[0]) << 24) |
                        (static_cast<size_t>(head[1]) << 16) | (static_cast<size_t>(head[2]) << 8) |
                        static_cast<size_t>(head[3]);
    if (size == 0) {
        error_ = "empty frame";
        return Result::kError;
    }
    // The length is checked as soon as the header is in, so an oversized frame fails before its
    // payload is buffered.
    if (size > max_payload_) {
        error_ = "frame of " + std::to_string(size) + " bytes exceeds the limit of " +
                 std::to_string(max_payload_);
        return Result::kError;
    }
    if (available - kFrameHeaderSize < size) {
        return Result::kNeedMore;
    }
    payload->assign(buffer_, offset_ + kFrameHeaderSize, size);
    offset_ += kFrameHeaderSize + size;
    if (offset_ == buffer_.size()) {
        // A connection between frames holds no memory of the budget's.
        if (budget_ != nullptr) {
            Release();
        } else {
            buffer_.clear();
            offset_ = 0;
        }
    }
    return Result::kFrame;
}

} // namespace hxwire
