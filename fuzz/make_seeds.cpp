// Writes seed inputs for the fuzzers: one file per well-formed record or
// datagram of every kind, so that fuzzing starts from valid protocol.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/Datagrams.h"
#include "common/MessageRecords.h"
#include "common/SessionRecords.h"

using namespace kiv::common;

namespace {

void write(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes, bool chunkByte) {
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary);
    if (chunkByte) out.put(static_cast<char>(7));  // the reader fuzzers' first byte: chunk size
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds CORPUS_ROOT\n");
        return 2;
    }
    const std::filesystem::path root = argv[1];
    ChatRecord chat;
    chat.senderId = "alice";
    chat.receiverId = "bob";
    chat.text = "Hi/p12there";
    MultChatRecord mult;
    mult.members = "bob\r\ncarol\r\n";
    mult.text = "hello";
    SucLogRecord suc;
    suc.displayName = "Alice";
    suc.directoryText = "alice\tAlice\r\n";
    suc.onlineListText = "alice\tOffline\r\n";
    AvInviteRecord av;
    av.sessionId = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
    av.senderPort = "1974";
    av.targetId = "bob";

    const Bytes serverStream = join({LoginRecord{"alice", "QcrUh3ALq4U=", 0}.encode(), encodeAlive(),
                                     StatusRecord{"alice", "Online"}.encode(), chat.encode(), mult.encode(),
                                     FileSendRecord{}.encode(), ChgPassRecord{}.encode(), ChgInfoRecord{}.encode()});
    const Bytes clientStream = join({suc.encode(), FailLogRecord{"invalid password"}.encode(),
                                     KikOutRecord{"faillog"}.encode(), chat.encode(), av.encode(), mult.encode(),
                                     FileSendRecord{}.encode(), StatusRecord{"bob", "Away"}.encode(),
                                     ChgPassRecord{}.encode(), ChgInfoRecord{}.encode()});
    write(root / "fuzz_record_reader_server", "stream", serverStream, true);
    write(root / "fuzz_record_reader_client", "stream", clientStream, true);

    CServerDatagram probe;
    probe.serverAddress = "127.0.0.1";
    probe.seenPort = "1974";
    const std::vector<std::pair<std::string, Bytes>> datagrams = {
        {"cserver", probe.encode()},
        {"avinvite", av.encode()},
        {"audio", AudioDatagram{"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}", Bytes(60, 1)}.encode()},
        {"video", VideoDatagram{"s", 1, 1, 1, 176, 144, 3, Bytes{1, 2, 3}}.encode()},
    };
    for (const auto& [name, bytes] : datagrams) write(root / "fuzz_datagram", name, bytes, false);
    return 0;
}
