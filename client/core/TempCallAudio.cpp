/*
 * Provides a call audio that does nothing: start returns an empty Opened result, received audio is
 * discarded and volume reports no value; makeDefaultCallAudio hands one out.
 */
#include "client/core/CallAudio.h"
namespace kiv::client {
namespace {
class NoAudio : public CallAudio {
  public:
    Opened start(const QString&, Sender) override { return {}; }
    void stop() override {}
    void received(const common::AudioDatagram&) override {}
    std::optional<int> volume(int, int) override { return std::nullopt; }
    void setVolume(int, int, int) override {}
};
}
std::unique_ptr<CallAudio> makeDefaultCallAudio() { return std::make_unique<NoAudio>(); }
}
