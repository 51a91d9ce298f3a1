#include "frame_codec.h"

#include <cstdint>

namespace hxwire {

std::string EncodeFrame(const std::string &payload)
{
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
        buffer_.clear();
        offset_ = 0;
    }
    return Result::kFrame;
}

} // namespace hxwire
