// The datagram parsers of both sides, and the server's stamping of what it
// accepted.
#include <cstdint>
#include <cstdlib>
#include <variant>

#include "common/Datagrams.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kiv::common;
    const ByteView d(data, size);
    if (auto c = parseDatagram(d, Side::Client)) {
        if (auto* v = std::get_if<VideoDatagram>(&*c)) {
            if (v->fragment.size() > size) std::abort();
        }
    }
    if (auto s = parseDatagram(d, Side::Server)) {
        if (std::holds_alternative<CServerDatagram>(*s)) {
            if (makeCServerEcho(d, "127.0.0.1", 65535).size() != 85) std::abort();
        } else if (std::holds_alternative<AvInviteRecord>(*s)) {
            const Bytes relay = makeAvInviteRelay(d, "127.0.0.1", 1974);
            if (!decodeAvInviteRecord(relay)) std::abort();
            (void)avInviteTargetId(d);
        } else {
            std::abort();  // the server takes nothing else
        }
    }
    return 0;
}
