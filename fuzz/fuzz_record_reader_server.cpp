/*
 * Runs each fuzz input through the shared record-reader check, using the server's side.
 */
#include "RecordReaderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return kiv::fuzz::fuzzReader(kiv::common::Side::Server, data, size);
}
