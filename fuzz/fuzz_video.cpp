// Received video: a run of datagrams through the client's parser and a
// call's reassembly, with the header scan the decoder makes of every
// complete frame. The input is a sequence of datagrams, each preceded by
// its length (two bytes, little-endian).
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "client/media/Mpeg4Headers.h"
#include "client/media/VideoAssembler.h"
#include "client/media/VideoLimits.h"
#include "common/Datagrams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kiv::common;
    using kiv::media::VideoAssembler;
    VideoAssembler assembler;
    std::size_t started = 0;  // FrameLength of the frame being assembled
    std::size_t pos = 0;
    while (pos + 2 <= size) {
        std::size_t n = data[pos] | (data[pos + 1] << 8);
        pos += 2;
        if (n > size - pos) n = size - pos;
        const ByteView datagram(data + pos, n);
        pos += n;
        const auto parsed = parseDatagram(datagram, Side::Client);
        if (!parsed) continue;
        const auto* video = std::get_if<VideoDatagram>(&*parsed);
        if (!video) continue;
        const auto step = assembler.push(*video);
        if (step.outcome == VideoAssembler::Outcome::Dropped) continue;
        if (video->frameNo != 0 && video->fragmentNo == 1) started = video->frameLength;
        if (step.outcome != VideoAssembler::Outcome::Complete) continue;
        // A frame has the length its first fragment announced.
        const Bytes& frame = assembler.frame();
        if (frame.size() > kMaxVideoFrame) std::abort();
        if (video->frameNo != 0 && frame.size() != started) std::abort();
        if (!kiv::media::fitsVideoBuffer(assembler.frameWidth(), assembler.frameHeight())) std::abort();
        for (const auto& layer : kiv::media::Mpeg4Headers::scan(frame).layers)
            if (layer && (layer->width < 0 || layer->width > 8191 || layer->height < 0 || layer->height > 8191))
                std::abort();
    }
    return 0;
}
