/*
 * Wraps XviD encoding so that each picture becomes a stand-alone intra frame. encode() maps the
 * capture compression to a colour space and stride, and checks the size and the buffer length.
 * recreate() then destroys the previous instance and makes one for this picture's size, and a
 * single encode call writes into the fixed output buffer. The returned view points into m_output
 * and is overwritten by the next call.
 */
#include "client/media/XvidEncoder.h"

#include <xvid.h>

#include "client/media/XvidCodec.h"

namespace kiv::media {

namespace {

constexpr int kProfile = XVID_PROFILE_ARTS_L1;  // 0x91
constexpr int kMaxKeyInterval = 300;
constexpr int kVolFlags = XVID_VOL_QUARTERPEL;                                       // 4
constexpr int kVopFlags = XVID_VOP_HALFPEL | XVID_VOP_TRELLISQUANT | XVID_VOP_CHROMAOPT;  // 0x1A
constexpr int kMotion = XVID_ME_QUARTERPELREFINE16 | XVID_ME_CHROMA_BVOP;             // 0x2080
static_assert(kVopFlags == 0x1A && kMotion == 0x2080);

// Gives the least number of input bytes for each compression. BGR takes 3 a pixel. I420 is a full
// luma plane plus two chroma planes rounded up, so 3 by 3 needs 9 + 2×2×2 = 17 bytes. Any other
// accepted code (YUY2) takes 2 a pixel.
std::size_t pictureBytes(std::uint32_t compression, int width, int height) {
    const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    if (compression == XvidEncoder::kUncompressed) return w * h * 3;
    if (XvidEncoder::inputFormat(compression, width).colorSpace == XVID_CSP_I420)
        return w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2);
    return w * h * 2;
}

}  // namespace

XvidEncoder::InputFormat XvidEncoder::inputFormat(std::uint32_t compression, int width) {
    if (compression == kUncompressed)
        return {static_cast<int>(XVID_CSP_BGR | XVID_CSP_VFLIP), 3 * width};
    // Both letter cases of each code map to the same format, since their fourCc values differ.
    if (compression == fourCc('I', '4', '2', '0') || compression == fourCc('i', '4', '2', '0'))
        return {XVID_CSP_I420, width};
    if (compression == fourCc('Y', 'U', 'Y', '2') || compression == fourCc('y', 'u', 'y', '2'))
        return {XVID_CSP_YUY2, 2 * width};
    return {};
}

XvidEncoder::XvidEncoder(std::shared_ptr<const XvidCodec> codec)
    : m_codec(std::move(codec)), m_output(kOutputBytes) {}

XvidEncoder::~XvidEncoder() {
    destroy();
}

void XvidEncoder::destroy() {
    if (m_handle && m_codec && m_codec->ready())
        m_codec->encore()(m_handle, XVID_ENC_DESTROY, nullptr, nullptr);
    m_handle = nullptr;
}

bool XvidEncoder::recreate(int width, int height) {
    destroy();
    // destroy() runs first even when the codec is unusable, so a failed recreate leaves m_handle
    // null and never an instance made for the previous size.
    if (!m_codec || !m_codec->ready()) return false;
    xvid_enc_create_t create{};
    create.version = m_codec->version();
    create.profile = kProfile;
    create.width = width;
    create.height = height;
    create.max_key_interval = kMaxKeyInterval;
    if (m_codec->encore()(nullptr, XVID_ENC_CREATE, &create, nullptr) < 0 || !create.handle) return false;
    m_handle = create.handle;
    return true;
}

common::ByteView XvidEncoder::encode(const VideoFrame& frame) {
    if (!frame.isValid()) return {};
    return encode(reinterpret_cast<const std::uint8_t*>(frame.bgr.constData()),
                  static_cast<std::size_t>(frame.bgr.size()), frame.width, frame.height, kUncompressed);
}

common::ByteView XvidEncoder::encode(const std::uint8_t* picture, std::size_t size, int width, int height,
                                     std::uint32_t compression) {
    const InputFormat input = inputFormat(compression, width);
    if (!picture || input.colorSpace == 0 || !fitsVideoBuffer(width, height) ||
        size < pictureBytes(compression, width, height))
        return {};
    if (!recreate(width, height)) return {};
    xvid_enc_frame_t frame{};
    frame.version = m_codec->version();
    frame.vol_flags = kVolFlags;
    frame.vop_flags = kVopFlags;
    frame.motion = kMotion;
    frame.input.csp = input.colorSpace;
    frame.input.plane[0] = const_cast<std::uint8_t*>(picture);  // read only
    frame.input.stride[0] = input.stride;
    frame.type = XVID_TYPE_IVOP;
    frame.quant = 0;  // the library's own choice
    frame.bitstream = m_output.data();
    frame.length = 0;
    const int length = m_codec->encore()(m_handle, XVID_ENC_ENCODE, &frame, nullptr);
    // A negative or zero result (error or nothing coded), or a length beyond the buffer, gives an
    // empty view, which callers treat as a skipped frame.
    if (length <= 0 || static_cast<std::size_t>(length) > m_output.size()) return {};
    return {m_output.data(), static_cast<std::size_t>(length)};
}

}  // namespace kiv::media
