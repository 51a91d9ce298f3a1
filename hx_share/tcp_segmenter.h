#ifndef HX_SHARE_TCP_SEGMENTER_H
#define HX_SHARE_TCP_SEGMENTER_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Cuts one large TCP segment, as the kernel hands it over with segmentation
// offload, into packets of at most mss payload bytes, the way the kernel's own
// segmentation does: every piece carries the segment's headers with its own
// lengths, IPv4 identification and sequence number; FIN and PSH only on the
// last piece, CWR only on the first; every checksum complete. For segments that
// must leave as whole packets, such as those wrapped for the relay's datagrams.
// Pieces are built one at a time in a buffer allocated once.
class TcpSegmenter {
public:
    // max_segment_size: the largest segment accepted, headers included.
    explicit TcpSegmenter(size_t max_segment_size);

    // packet: an IPv4 or IPv6 packet of size bytes, which must stay in place
    // while its pieces are taken (its IP length fields are not read);
    // tcp_offset: where its TCP header starts, behind any IPv6 extension
    // headers; mss: payload bytes per piece; partial: the TCP check field holds
    // the pseudo header sum over the whole segment (the offload's NEEDS_CSUM
    // form), else the pseudo header is summed from the IP header's addresses.
    // False, with no pieces to take, when the headers do not fit the packet,
    // the segment is too large or mss is 0.
    bool Start(const uint8_t *packet, size_t size, size_t tcp_offset, size_t mss, bool partial);

    // Builds the next piece; false once every piece is out. *piece stays valid
    // until the next call.
    bool Next(const uint8_t **piece, size_t *piece_size);

private:
    void StoreIpLengths(uint8_t *piece, size_t piece_size) const;
    void StoreTcpFields(uint8_t *tcp, size_t tcplen, bool first, bool last) const;

    std::vector<uint8_t> buffer_;
    const uint8_t *packet_ = nullptr;
    bool v6_ = false;
    size_t tcp_offset_ = 0;
    size_t payload_offset_ = 0; // every header lies before it
    size_t payload_size_ = 0;
    size_t mss_ = 0;
    size_t cut_ = 0; // payload bytes already in pieces
    uint16_t pieces_made_ = 0;
    uint16_t pseudo_sum_ = 0; // pseudo header sum without the length
    bool done_ = true;
};

#endif // HX_SHARE_TCP_SEGMENTER_H
