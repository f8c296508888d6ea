#include "client/media/XvidDecoder.h"

#include <xvid.h>

#include "client/media/Mpeg4Headers.h"
#include "client/media/XvidCodec.h"

namespace kiv::media {

namespace {

constexpr int kGeneral = XVID_LOWDELAY | XVID_DEBLOCKY | XVID_DEBLOCKUV;  // 13
static_assert(kGeneral == 13);
// Library calls per frame at most: stream headers, layer headers, then the
// picture; more means a frame made of headers only.
constexpr int kMaxCallsPerFrame = 16;
constexpr std::size_t kInputPadding = 64;

}  // namespace

XvidDecoder::XvidDecoder(std::shared_ptr<const XvidCodec> codec)
    : m_codec(std::move(codec)), m_output(static_cast<std::size_t>(kMaxVideoPictureBytes)) {
    create();
}

XvidDecoder::~XvidDecoder() {
    destroy();
}

bool XvidDecoder::create() {
    if (!m_codec || !m_codec->ready()) return false;
    xvid_dec_create_t create{};
    create.version = m_codec->version();
    create.width = 0;
    create.height = 0;
    if (m_codec->decore()(nullptr, XVID_DEC_CREATE, &create, nullptr) < 0 || !create.handle) return false;
    m_handle = create.handle;
    m_width = m_height = 0;
    return true;
}

void XvidDecoder::destroy() {
    if (m_handle && m_codec && m_codec->ready())
        m_codec->decore()(m_handle, XVID_DEC_DESTROY, nullptr, nullptr);
    m_handle = nullptr;
}

std::optional<VideoFrame> XvidDecoder::decode(common::ByteView frame, int width, int height) {
    if (!m_handle || frame.empty() || !fitsVideoBuffer(width, height)) return std::nullopt;
    // Layer headers of another size are refused before the library reads
    // them (it would size its pictures by them).
    for (const auto& layer : Mpeg4Headers::scan(frame).layers)
        if (!layer || layer->width != width || layer->height != height) return std::nullopt;

    m_input.assign(frame.begin(), frame.end());
    m_input.resize(frame.size() + kInputPadding, 0);

    std::size_t pos = 0;
    for (int call = 0; call < kMaxCallsPerFrame && pos < frame.size(); ++call) {
        const bool sizeKnown = m_width == width && m_height == height;
        xvid_dec_frame_t f{};
        f.version = m_codec->version();
        f.general = kGeneral;
        f.bitstream = m_input.data() + pos;
        f.length = static_cast<int>(frame.size() - pos);
        if (sizeKnown) {
            f.output.csp = static_cast<int>(XVID_CSP_BGR | XVID_CSP_VFLIP);
            f.output.plane[0] = m_output.data();
            f.output.stride[0] = 3 * width;
        } else {
            f.output.csp = XVID_CSP_NULL;  // a picture of unknown size goes nowhere
        }
        // The statistics record makes the library stop after each layer
        // header and report the size it will decode at.
        xvid_dec_stats_t stats{};
        stats.version = m_codec->version();
        const int used = m_codec->decore()(m_handle, XVID_DEC_DECODE, &f, &stats);
        if (used < 0) return std::nullopt;
        if (stats.type == XVID_TYPE_VOL) {
            m_width = stats.data.vol.width;
            m_height = stats.data.vol.height;
        } else if (stats.type > 0) {
            if (!sizeKnown) return std::nullopt;
            VideoFrame picture{width, height,
                               QByteArray(reinterpret_cast<const char*>(m_output.data()),
                                          static_cast<qsizetype>(width) * height * 3)};
            return picture;
        } else {
            // Nothing decodable: the instance may hold a half-read header, so
            // the next frame starts with a fresh one.
            destroy();
            create();
            return std::nullopt;
        }
        if (used == 0) break;
        pos += static_cast<std::size_t>(used);
    }
    return std::nullopt;
}

}  // namespace kiv::media
