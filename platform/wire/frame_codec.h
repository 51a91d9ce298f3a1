#ifndef PLATFORM_WIRE_FRAME_CODEC_H
#define PLATFORM_WIRE_FRAME_CODEC_H

#include <atomic>
#include <cstddef>
#include <string>

namespace hxwire {

// A frame is a 4-byte big-endian payload length followed by the payload.
constexpr size_t kFrameHeaderSize = 4;
// What a controller may send (logos travel as text, so this is generous) and
// what a controller accepts from a client.
constexpr size_t kMaxControllerFrame = 16u * 1024u * 1024u;
constexpr size_t kMaxClientFrame = 1024u * 1024u;

std::string EncodeFrame(const std::string &payload);

// Memory for unfinished frames, shared by many readers: a reader takes
// bytes before its buffer grows and gives them back as frames complete.
// Thread-safe.
class FrameBudget {
public:
    explicit FrameBudget(size_t limit) : limit_(limit) {}
    bool Take(size_t bytes);
    void Give(size_t bytes) { used_ -= bytes; }
    size_t Used() const { return used_; }

private:
    const size_t limit_;
    std::atomic<size_t> used_{0};
};

// Collects bytes from a stream and cuts them into frames. Once it has failed
// (empty or oversized frame) it stays failed: the stream cannot be
// resynchronised and the connection must be closed.
class FrameReader {
public:
    explicit FrameReader(size_t max_payload) : max_payload_(max_payload) {}
    ~FrameReader() { Release(); }
    FrameReader(const FrameReader &) = delete;
    FrameReader &operator=(const FrameReader &) = delete;

    // From now on the buffer grows only as far as the budget allows; beyond
    // it the reader fails.
    void SetBudget(FrameBudget *budget) { budget_ = budget; }

    void Append(const char *data, size_t size);
    enum class Result { kNeedMore, kFrame, kError };
    Result Next(std::string *payload);
    const std::string &Error() const { return error_; }
    // True while part of a frame has arrived and the rest has not.
    bool HasPartialFrame() const { return buffer_.size() > offset_; }

private:
    // Grows the buffer to hold `needed` bytes, taken from the budget first.
    bool Reserve(size_t needed);
    void Release();

    size_t max_payload_;
    FrameBudget *budget_ = nullptr;
    size_t charged_ = 0; // bytes of the budget this reader holds
    std::string buffer_;
    size_t offset_ = 0;
    std::string error_;
};

} // namespace hxwire

#endif
